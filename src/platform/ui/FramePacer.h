#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

// Paints a busy window at most once a display frame. While pacing, a change made less
// than a frame after the last paint is held back and painted with whatever else changed
// by then, at the next frame; the screen is never more than a frame behind. Painting now
// (a synchronous repaint, or paintNow()) shows everything pending at once.
class TFramePacer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFrameMs = 16;

    explicit TFramePacer(QWidget *window);

    void begin();
    // Call after changing what the window shows, before the events are pumped.
    void changed();
    // Paints everything pending before returning.
    void paintNow();
    // Stops pacing; what is still pending is painted by the event loop.
    void end();

private:
    void requestPaint();

    QWidget *m_window;
    QTimer m_nextFrame;
    QElapsedTimer m_sinceFrame;
    bool m_pacing = false;
};
