#pragma once
#include <QEvent>
#include <QObject>
#include <functional>

class QWidget;

// Pumps events the way the program's own waits do (sleep until an event or a short timer
// arrives, then process what came) until `condition` holds or `timeoutMs` has passed.
// Returns whether the condition held; a caller that compares the value afterwards may
// ignore it. Unlike QTest::qWaitFor it never sleeps past an event, so work that Qt
// WebEngine posts to the main thread runs at once.
bool fnWaitFor(const std::function<bool()> &condition, int timeoutMs = 5000);

// Pumps the same way for `ms`. Only for showing that something does not happen within
// that while; anything that does happen has a condition to wait for.
void prPumpFor(int ms);

// Counts the events of one type that reach an object.
class TEventCounter : public QObject
{
public:
    TEventCounter(QObject *watched, QEvent::Type type);
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QEvent::Type m_type;
    int m_count = 0;
};

// Asks for a paint of `widget` and waits until it has been painted, so that what it
// shows on screen is current.
bool fnWaitForPaint(QWidget *widget, int timeoutMs = 5000);
