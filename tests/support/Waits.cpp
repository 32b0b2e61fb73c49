/*
 * Pumps events in short rounds until a condition holds; the fixed pump and the paint wait both run
 * on that loop.
 */
#include "Waits.h"

#include "platform/io/LoopWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

bool fnWaitFor(const std::function<bool()> &condition, int timeoutMs)
{
    if (condition())
        return true;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        prLoopWait(25);
        // Outside an event loop nothing else would free what was handed to deleteLater().
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (condition())
            return true;
    }
    // A last look, which also serves a timeout of zero, where the loop never ran.
    return condition();
}

void prPumpFor(int ms)
{
    fnWaitFor([] { return false; }, ms);
}

TEventCounter::TEventCounter(QObject *watched, QEvent::Type type) : m_type(type)
{
    watched->installEventFilter(this);
}

bool TEventCounter::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == m_type)
        ++m_count;
    // False lets the event go on to the object.
    return false;
}

bool fnWaitForPaint(QWidget *widget, int timeoutMs)
{
    // Installed before update(), so that the paint it asks for is counted.
    TEventCounter paints(widget, QEvent::Paint);
    widget->update();
    return fnWaitFor([&] { return paints.count() > 0; }, timeoutMs);
}
