/*
 * Puts key and close events into the window system's own queue, addressed to the native window of
 * the top level that holds the given widget.
 */
#include "PlatformInput.h"

#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

void fnQueuePlatformKey(QWidget *window, Qt::Key key)
{
    // Null until the top level has a native window, so the widget's window must have been shown or
    // created.
    QWindow *handle = window->window()->windowHandle();
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(handle, QEvent::KeyPress, key,
                                                                                         Qt::NoModifier);
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(handle, QEvent::KeyRelease,
                                                                                         key, Qt::NoModifier);
}

void fnQueuePlatformClose(QWidget *window)
{
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window->window()->windowHandle());
}
