/*
 * Fits window rectangles onto screens. Both public functions first settle the size and then let
 * fnMovedInto shift the result, since the shift depends on the final width and height. Restoring
 * also has to pick a screen first, by the largest visible part of the saved rectangle.
 */
#include "core/WindowPlace.h"

#include <algorithm>

namespace
{

// Enough of a window to see it and drag it back.
constexpr int kGripWidth = 100;
constexpr int kGripHeight = 50;

// The rectangle moved the least to lie on `area`, where it fits.
QRect fnMovedInto(QRect r, const QRect &area)
{
    // The outer max wins when the rectangle is wider than the area: its left edge stays visible
    // and the right one runs over.
    r.moveLeft(std::max(area.left(), std::min(r.left(), area.left() + area.width() - r.width())));
    r.moveTop(std::max(area.top(), std::min(r.top(), area.top() + area.height() - r.height())));
    return r;
}

} // namespace

std::optional<QRect> fnRestoredPlace(const QRect &saved, const QList<QRect> &screens, QSize minimum)
{
    if (saved.width() <= 0 || saved.height() <= 0)
        return std::nullopt;
    const QRect *best = nullptr;
    qint64 bestArea = 0;
    for (const QRect &screen : screens) {
        const QRect shown = saved.intersected(screen);
        // A window smaller than the grip must show in full along that side.
        if (shown.width() < std::min(kGripWidth, saved.width()) ||
            shown.height() < std::min(kGripHeight, saved.height()))
            continue;
        const qint64 area = qint64(shown.width()) * shown.height();
        // On a tie the earlier screen in the list stays.
        if (area > bestArea) {
            bestArea = area;
            best = &screen;
        }
    }
    if (!best)
        return std::nullopt;
    QRect r = saved;
    // The minimum is applied last, so it wins over a smaller screen.
    r.setWidth(std::max(std::min(r.width(), best->width()), minimum.width()));
    r.setHeight(std::max(std::min(r.height(), best->height()), minimum.height()));
    return fnMovedInto(r, *best);
}

QRect fnCentredOn(const QRect &owner, QSize size, const QRect &screen)
{
    const QSize fitted(std::min(size.width(), screen.width()), std::min(size.height(), screen.height()));
    QRect r(QPoint(), fitted);
    r.moveCenter(owner.center());
    return fnMovedInto(r, screen);
}
