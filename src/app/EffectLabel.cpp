/*
 * Draws a line or block of text over an optional shifted copy of itself and reports clicks. The
 * setters store a value and, as needed, resize or repaint. effectDepth() ties size and drawing
 * together: sizeHint() adds it to the text's size, and paintEvent() both holds it back from the
 * text area and shifts the copy by it.
 */
#include "app/EffectLabel.h"

#include <QMouseEvent>
#include <QPainter>

TEffectLabel::TEffectLabel(QWidget *parent) : QWidget(parent) {}

void TEffectLabel::setText(const QString &text)
{
    m_text = text;
    prAdjustSize();
    update();
}

void TEffectLabel::setTextStyle(TTextStyle style)
{
    m_style = style;
    prAdjustSize();
    update();
}

void TEffectLabel::setTextRole(QPalette::ColorRole role)
{
    m_textRole = role;
    update();
}

void TEffectLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void TEffectLabel::setWordWrap(bool on)
{
    m_wordWrap = on;
    update();
}

void TEffectLabel::setAutoSize(bool on)
{
    m_autoSize = on;
    prAdjustSize();
}

int TEffectLabel::effectDepth() const
{
    switch (m_style) {
    case TTextStyle::Shadow:
        return 2;
    case TTextStyle::RecessedLight:
        return 1;
    case TTextStyle::None:
        break;
    }
    return 0;
}

QSize TEffectLabel::sizeHint() const
{
    // Measured as a single line, whatever the word wrap. A text of 50 x 13 with Shadow gives 52 x
    // 15.
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text) + effectDepth(), metrics.height() + effectDepth()};
}

void TEffectLabel::prAdjustSize()
{
    if (m_autoSize)
        resize(sizeHint());
}

void TEffectLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(font());
    const int depth = effectDepth();
    const QRect area(0, 0, width() - depth, height() - depth);
    const int flags = int(m_alignment) | Qt::AlignTop | (m_wordWrap ? Qt::TextWordWrap : 0);
    // The copy goes first so that the text covers it. In a width of 52 the text has 50 pixels and
    // the copy, shifted by 2, still ends inside.
    if (m_style != TTextStyle::None) {
        p.setPen(palette().color(m_style == TTextStyle::Shadow ? QPalette::Dark : QPalette::Light));
        p.drawText(area.translated(depth, depth), flags, m_text);
    }
    p.setPen(palette().color(m_textRole));
    p.drawText(area, flags, m_text);
}

void TEffectLabel::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept(); // keeps the release coming here
}

void TEffectLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // Qt sends the release to the widget that took the press even when the pointer has left it, so
    // the place is checked as well.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        emit clicked();
}

void TEffectLabel::changeEvent(QEvent *event)
{
    // A font inherited from the parent also arrives here, not only one set on the label.
    if (event->type() == QEvent::FontChange)
        prAdjustSize();
    QWidget::changeEvent(event);
}
