/*
 * Draws the button from its current state at each repaint: the setters store a value and ask for
 * an update, and paintEvent lays image and caption over the glass.
 */
#include "platform/ui/SpeedButton.h"

#include "platform/ui/ImageList.h"
#include "platform/ui/SkinTheme.h"

#include <QPainter>

TSpeedButton::TSpeedButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // Repaints on pointer enter and leave, which the hot look in paintEvent depends on.
    setAttribute(Qt::WA_Hover);
}

void TSpeedButton::setImages(const TImageList *images)
{
    // Kept as a pointer and read at each paint, so the list must outlive its use here.
    m_images = images;
    update();
}

void TSpeedButton::setImageIndex(int index)
{
    m_imageIndex = index;
    update();
}

QSize TSpeedButton::sizeHint() const
{
    return {73, 22};
}

void TSpeedButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const bool down = isDown() || isChecked();
    const bool hot = isEnabled() && underMouse() && !down;
    skin::prPaintGlass(p, rect(), 3, down, hot);

    const QPixmap image = m_images ? m_images->image(m_imageIndex) : QPixmap();
    const int gap = image.isNull() || text().isEmpty() ? 0 : 4;
    const int textWidth = fontMetrics().horizontalAdvance(text());
    // A pixmap's size is in device pixels: 32 at a ratio of 2 takes up 16 here.
    const int imageWidth = image.isNull() ? 0 : int(image.width() / image.devicePixelRatio());
    const int imageHeight = image.isNull() ? 0 : int(image.height() / image.devicePixelRatio());
    // Centred as one block: 16, 4 and 30 in a width of 73 start at x = 11.
    int x = (width() - (imageWidth + gap + textWidth)) / 2;
    const int shift = down ? 1 : 0;
    x += shift;
    // Disabled: image and caption both faded.
    if (!isEnabled())
        p.setOpacity(0.45);
    if (!image.isNull()) {
        p.drawPixmap(x, (height() - imageHeight) / 2 + shift, image);
        x += imageWidth + gap;
    }
    p.setPen(down ? QColor(Qt::white) : palette().color(QPalette::Active, QPalette::ButtonText));
    p.drawText(QRect(x, shift, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
}
