#include "Waits.h"

#include "platform/Screen.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

bool fnWaitFor(const std::function<bool()> &condition, int timeoutMs)
{
    if (condition())
        return true;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        prPumpWait();
        // Outside an event loop nothing else would free what was handed to deleteLater().
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (condition())
            return true;
    }
    return condition();
}

void prPumpFor(int ms)
{
    fnWaitFor([] { return false; }, ms);
}
