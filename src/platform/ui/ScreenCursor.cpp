/*
 * Reads and sets the cursor through Qt's stack of override cursors, which holds the only state
 * here.
 */
#include "platform/ui/ScreenCursor.h"

#include <QApplication>
#include <QCursor>

Qt::CursorShape fnScreenCursor()
{
    const QCursor *c = QApplication::overrideCursor();
    return c ? c->shape() : Qt::ArrowCursor;
}

void prSetScreenCursor(Qt::CursorShape shape)
{
    const bool overridden = QApplication::overrideCursor() != nullptr;
    if (shape == Qt::ArrowCursor) {
        // Each restore pops one entry, so the loop also clears overrides pushed elsewhere.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    } else if (overridden) {
        QApplication::changeOverrideCursor(QCursor(shape));
    } else {
        QApplication::setOverrideCursor(QCursor(shape));
    }
}
