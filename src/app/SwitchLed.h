#pragma once
#include <QWidget>
#include <cstdint>

enum class TLedColor : std::uint8_t { Aqua, Pink, Purple, Red, Yellow, Green, Blue, Orange, Black };
enum class TLedState : std::uint8_t { LedOn, LedOff, LedDisabled };

// Resource name of a colour's lamp bitmap ("AQUA" ... "BLACK").
const char *fnLedResourceName(TLedColor color);
// Path of that bitmap in the program's resources.
QString fnLedResourcePath(TLedColor color);

// A 13 x 13 lamp. Writing a colour or the state repaints it at once, before the writer
// returns; while AllowChanges is false such writes are ignored.
class TSwitchLed : public QWidget
{
    Q_OBJECT
public:
    explicit TSwitchLed(QWidget *owner = nullptr);

    TLedColor onColor() const { return m_onColor; }
    TLedState ledState() const { return m_state; }
    bool allowChanges() const { return m_allowChanges; }

    void setOnColor(TLedColor value);
    void setOffColor(TLedColor value);
    void setDisabledColor(TLedColor value);
    void setLedState(TLedState value);
    void setAllowChanges(bool value) { m_allowChanges = value; }

    TLedColor shownColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintNow();

    TLedColor m_onColor = TLedColor::Green;
    TLedColor m_offColor = TLedColor::Red;
    TLedColor m_disabledColor = TLedColor::Black;
    TLedState m_state = TLedState::LedOff;
    bool m_allowChanges = true;
};
