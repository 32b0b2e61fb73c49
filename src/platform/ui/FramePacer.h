#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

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

    // Work that only the next paint must see done (the layout after many changes): it waits
    // for that frame and is done right before it, or at once while not pacing. One work a
    // key: while one of a key waits, a later one is left out (the first must do what both
    // would). Painting now does it first; a caller that paints at once otherwise has it done
    // first when it must (doDeferred()).
    void defer(const void *key, std::function<void()> work);
    void doDeferred();

private:
    void requestPaint();

    QWidget *m_window;
    QTimer m_nextFrame;
    QElapsedTimer m_sinceFrame;
    bool m_pacing = false;
    std::vector<std::pair<const void *, std::function<void()>>> m_deferred;
};
