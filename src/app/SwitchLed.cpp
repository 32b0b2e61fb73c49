#include "app/SwitchLed.h"

#include <QBitmap>
#include <QPainter>
#include <QPixmap>

namespace
{
const char *const kResourceNames[] = {"AQUA", "PINK", "PURPLE", "RED", "YELLOW", "GREEN", "BLUE", "ORANGE", "BLACK"};
const QColor kKeyColour(0x00, 0x80, 0x00);
constexpr int kSize = 13;
} // namespace

const char *fnLedResourceName(TLedColor color)
{
    return kResourceNames[static_cast<int>(color)];
}

QString fnLedResourcePath(TLedColor color)
{
    return QStringLiteral(":/resources/lamp/%1.bmp").arg(QLatin1String(fnLedResourceName(color)));
}

TSwitchLed::TSwitchLed(QWidget *owner) : QWidget(owner)
{
    // Whatever bounds a layout or a caller gives it, the lamp stays 13 x 13.
    setFixedSize(kSize, kSize);
}

void TSwitchLed::setOnColor(TLedColor value)
{
    if (!m_allowChanges)
        return;
    m_onColor = value;
    paintNow();
}

void TSwitchLed::setOffColor(TLedColor value)
{
    if (!m_allowChanges)
        return;
    m_offColor = value;
    paintNow();
}

void TSwitchLed::setDisabledColor(TLedColor value)
{
    if (!m_allowChanges)
        return;
    m_disabledColor = value;
    paintNow();
}

void TSwitchLed::setLedState(TLedState value)
{
    if (!m_allowChanges)
        return;
    m_state = value;
    paintNow();
}

TLedColor TSwitchLed::shownColor() const
{
    switch (m_state) {
    case TLedState::LedOn:
        return m_onColor;
    case TLedState::LedOff:
        return m_offColor;
    case TLedState::LedDisabled:
        break;
    }
    return m_disabledColor;
}

// The new state must be on screen before the writer returns, even when the caller goes
// on with a long step without passing through the event loop.
void TSwitchLed::paintNow()
{
    repaint();
}

void TSwitchLed::paintEvent(QPaintEvent *)
{
    // Loaded afresh on every paint: nothing is cached between paints.
    QPixmap image(fnLedResourcePath(shownColor()));
    image.setMask(image.createMaskFromColor(kKeyColour, Qt::MaskInColor));
    QPainter p(this);
    p.drawPixmap(0, 0, image);
}
