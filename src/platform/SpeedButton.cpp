/*
 * Paints a push button with picture and caption centred as one group. The setters store a value
 * and request a repaint; the picture is looked up again at each paint.
 */
#include "platform/SpeedButton.h"

#include "platform/ImageList.h"

#include <QPainter>
#include <QStyleOptionButton>

TSpeedButton::TSpeedButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void TSpeedButton::setImages(const TImageList *images)
{
    m_images = images;
    update();
}

void TSpeedButton::setImageIndex(int index)
{
    m_imageIndex = index;
    update();
}

QSize TSpeedButton::sizeHint() const { return {73, 22}; }

void TSpeedButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QStyleOptionButton opt;
    opt.initFrom(this);
    if (isDown())
        opt.state |= QStyle::State_Sunken;
    style()->drawControl(QStyle::CE_PushButtonBevel, &opt, &p, this);

    const QPixmap image = m_images ? m_images->image(m_imageIndex) : QPixmap();
    // The gap counts only when both parts exist: a 16-pixel picture and 30-pixel text total 50, so
    // at width 73 x starts at 11.
    const int gap = image.isNull() || text().isEmpty() ? 0 : 4;
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int total = image.width() + gap + textWidth;
    int x = (width() - total) / 2;
    if (isDown())
        ++x;
    if (!image.isNull()) {
        if (!isEnabled())
            p.setOpacity(0.4);
        p.drawPixmap(x, (height() - image.height()) / 2, image);
        // Full opacity returns before the caption, whose disabled look comes from the palette.
        p.setOpacity(1.0);
        x += image.width() + gap;
    }
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}
