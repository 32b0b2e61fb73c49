#pragma once
#include <QObject>
#include <QPoint>
#include <QRect>
#include <Qt>

class QWidget;

// Where a window's frame goes when it is let go at frame: each edge closer than distance
// pixels to the same edge of the work area is pulled onto it (left and top win when both
// edges of an axis are that close).
QPoint fnSnapToWorkArea(const QRect &frame, const QRect &workArea, int distance = 10);
// Only a window in its normal state snaps.
bool fnSnapAllowed(Qt::WindowStates states);

// Attaches the main window to the skin: it snaps the window onto the edges of its
// monitor's work area while the window is moved.
class TSkinProvider : public QObject
{
    Q_OBJECT
public:
    explicit TSkinProvider(QWidget *form);

    bool screenSnap() const { return m_screenSnap; }
    void setScreenSnap(bool on) { m_screenSnap = on; }
    int snapDistance() const { return m_distance; }

    // Pulls the window onto near work-area edges; true when it moved it.
    bool prSnap();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_form;
    bool m_screenSnap = true;
    bool m_snapping = false;
    int m_distance = 10;
};
