#include "platform/ui/Screen.h"

#include "core/WindowPlace.h"
#include <QAbstractEventDispatcher>

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QTimer>
#include <QWidget>

Qt::CursorShape fnScreenCursor()
{
    const QCursor *c = QApplication::overrideCursor();
    return c ? c->shape() : Qt::ArrowCursor;
}

void prSetScreenCursor(Qt::CursorShape shape)
{
    const bool overridden = QApplication::overrideCursor() != nullptr;
    if (shape == Qt::ArrowCursor) {
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    } else if (overridden) {
        QApplication::changeOverrideCursor(QCursor(shape));
    } else {
        QApplication::setOverrideCursor(QCursor(shape));
    }
}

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

void prPlaceOver(QWidget *window, const QWidget *owner)
{
    const QWidget *top = owner ? owner->window() : nullptr;
    const QScreen *screen = top ? top->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame is the window manager's; the owner's tells how much this one's adds.
    QMargins frame;
    if (top && top->isVisible()) {
        const QRect inner = top->geometry();
        const QRect outer = top->frameGeometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    }
    const QRect placed = fnCentredOn(top ? top->frameGeometry() : area, window->size().grownBy(frame), area);
    window->resize(placed.size().shrunkBy(frame));
    // A window's position is that of its frame.
    window->move(placed.topLeft());
}
