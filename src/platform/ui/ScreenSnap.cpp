/*
 * Pulls a window onto the edges of its screen's work area when it is moved close to them. An event
 * filter on the window sees each move, and the two axes are worked out independently, so a corner
 * can catch both.
 */
#include "platform/ui/ScreenSnap.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <cstdlib>

namespace
{
// New start of one axis of the frame [start, start + length) within [areaStart, areaEnd).
int fnSnapAxis(int start, int length, int areaStart, int areaEnd, int distance)
{
    // The near edge is tried first and wins when both are in reach. The distance itself is
    // excluded: with 10, a gap of 9 snaps and 10 does not.
    if (std::abs(start - areaStart) < distance)
        return areaStart;
    // With length 800 and an area ending at 1920, a start of 1115 ends at 1915 and becomes 1120.
    if (std::abs(start + length - areaEnd) < distance)
        return areaEnd - length;
    return start;
}
} // namespace

QPoint fnSnapToWorkArea(const QRect &frame, const QRect &workArea, int distance)
{
    return {fnSnapAxis(frame.x(), frame.width(), workArea.x(), workArea.x() + workArea.width(), distance),
            fnSnapAxis(frame.y(), frame.height(), workArea.y(), workArea.y() + workArea.height(), distance)};
}

bool fnSnapAllowed(Qt::WindowStates states)
{
    return !(states & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
}

TSkinProvider::TSkinProvider(QWidget *form) : QObject(form), m_form(form)
{
    setObjectName(QStringLiteral("spSkinProvider"));
    form->installEventFilter(this);
}

bool TSkinProvider::prSnap()
{
    if (!m_screenSnap || m_snapping || !m_form->isVisible() || !fnSnapAllowed(m_form->windowState()))
        return false;
    const QScreen *screen = m_form->screen();
    if (!screen)
        return false;
    // The frame includes the title bar and borders, and move() places that same frame.
    const QRect frame = m_form->frameGeometry();
    const QPoint to = fnSnapToWorkArea(frame, screen->availableGeometry(), m_distance);
    if (to == frame.topLeft())
        return false;
    // The move raises another move event; it finds the window on the edge already.
    m_snapping = true;
    m_form->move(to);
    m_snapping = false;
    return true;
}

bool TSkinProvider::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_form && event->type() == QEvent::Move)
        prSnap();
    return QObject::eventFilter(watched, event);
}
