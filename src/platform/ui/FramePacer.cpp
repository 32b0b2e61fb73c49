#include "platform/ui/FramePacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

// A window paints what has changed when its update request arrives; the request is
// posted once for all changes until it has been handled. Holding that request back and
// posting it again at the next frame paces the window without touching its widgets.

TFramePacer::TFramePacer(QWidget *window) : QObject(window), m_window(window)
{
    m_nextFrame.setSingleShot(true);
    m_nextFrame.setTimerType(Qt::PreciseTimer);
    connect(&m_nextFrame, &QTimer::timeout, this, &TFramePacer::requestPaint);
}

void TFramePacer::begin()
{
    m_pacing = true;
    m_sinceFrame.invalidate();
}

void TFramePacer::changed()
{
    if (!m_pacing)
        return;
    if (m_sinceFrame.isValid() && m_sinceFrame.elapsed() < kFrameMs) {
        QCoreApplication::removePostedEvents(m_window, QEvent::UpdateRequest);
        if (!m_nextFrame.isActive())
            m_nextFrame.start(int(kFrameMs - m_sinceFrame.elapsed()));
        return;
    }
    // This pump paints; a request held back earlier is posted again for it.
    m_nextFrame.stop();
    requestPaint();
}

void TFramePacer::paintNow()
{
    doDeferred();
    m_nextFrame.stop();
    QCoreApplication::removePostedEvents(m_window, QEvent::UpdateRequest);
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(m_window, &request);
    m_sinceFrame.start();
}

void TFramePacer::end()
{
    doDeferred();
    if (!m_pacing)
        return;
    m_pacing = false;
    if (m_nextFrame.isActive()) {
        m_nextFrame.stop();
        requestPaint();
    }
}

void TFramePacer::defer(const void *key, std::function<void()> work)
{
    if (!m_pacing) {
        work();
        return;
    }
    for (const auto &[waiting, unused] : m_deferred) {
        if (waiting == key)
            return;
    }
    m_deferred.emplace_back(key, std::move(work));
}

void TFramePacer::doDeferred()
{
    // Work done may defer more: that waits for the next frame.
    const auto due = std::move(m_deferred);
    m_deferred.clear();
    for (const auto &[key, work] : due)
        work();
}

void TFramePacer::requestPaint()
{
    doDeferred();
    QCoreApplication::removePostedEvents(m_window, QEvent::UpdateRequest);
    QCoreApplication::postEvent(m_window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    m_sinceFrame.start();
}
