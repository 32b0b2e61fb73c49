#pragma once
#include "app/unLumora.h"

#include <QEventLoop>
#include <QTimer>

// The window starts a search and watches it: the end comes later, told by the session right
// after the window has shown it. Waits for it, `timeoutMs` at most.
inline void prWaitForSearchEnd(TfmLumora &window, int timeoutMs = 600000)
{
    if (!window.runState().busy())
        return;
    QEventLoop loop;
    const QMetaObject::Connection ended =
        QObject::connect(&window.session(), &TSearchSession::ended, &loop, [&] { loop.quit(); });
    QTimer late;
    late.setSingleShot(true);
    QObject::connect(&late, &QTimer::timeout, &loop, &QEventLoop::quit);
    late.start(timeoutMs);
    loop.exec();
    QObject::disconnect(ended);
}
