#pragma once
#include <QList>
#include <QRect>
#include <QSize>
#include <optional>

// Where windows go on the screens there are (all rectangles in the desktop's coordinates).

// A window's saved place as it may come back: grown to the minimum size, shrunk to the
// screen it shows on most, and moved to lie whole on it (a title bar above the screen comes
// down); nothing when no screen shows enough of it to take hold of, or it was never whole.
std::optional<QRect> fnRestoredPlace(const QRect &saved, const QList<QRect> &screens, QSize minimum);

// A window of `size` centred on its owner's rectangle, moved and if need be shrunk so that
// it lies whole on `screen`.
QRect fnCentredOn(const QRect &owner, QSize size, const QRect &screen);
