#include "platform/ui/MessagePump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>

namespace
{

// A pass of the event loop that leaves user input out (the waits of the browser and of the
// thumbnails while a page loads) leaves it queued with the window system's events, and Qt's
// dispatcher looks at that queue again only once something wakes it: an Esc or a close
// would wait for the next event of the window system, seconds while a transfer hangs.
// Woken first, the pass takes what was held back.
void prTakeHeldInput()
{
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace

void prProcessMessages()
{
    prTakeHeldInput();
}

void prPumpWait()
{
    prTakeHeldInput();
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(25);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
