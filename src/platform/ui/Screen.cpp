#include "platform/ui/Screen.h"

#include "core/WindowPlace.h"
#include "platform/io/LoopWait.h"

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
        // Overrides form a stack; each one must go before the controls' cursors return.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    } else if (overridden) {
        QApplication::changeOverrideCursor(QCursor(shape));
    } else {
        QApplication::setOverrideCursor(QCursor(shape));
    }
}

// On a job's stack (a search) these give the thread back to the loop; on the thread's own
// stack they are a pass of it.
void prProcessMessages()
{
    prLoopYield();
}

void prPumpWait()
{
    prLoopWait(25);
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
