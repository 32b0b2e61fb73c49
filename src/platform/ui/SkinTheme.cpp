/*
 * Fills a rounded path with the glass gradient, strokes the outline over it and then a translucent
 * white line one pixel further in, between save and restore so that the caller's pen and render
 * hints come back unchanged.
 */
#include "platform/ui/SkinTheme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace skin
{

void prPaintGlass(QPainter &p, const QRectF &rect, qreal radius, bool pressed, bool hot)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // A one-pixel pen is centred on its path: moved in by half a pixel, the straight edges fill
    // whole pixels and stay inside rect.
    const QRectF r = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    if (pressed) {
        g.setColorAt(0.0, accentLight);
        g.setColorAt(0.45, accentLight.darker(108));
        // Stops only 0.01 apart make the colour jump instead of blend, which draws the crease.
        g.setColorAt(0.46, accent);
        g.setColorAt(1.0, accent.lighter(125));
    } else {
        const QColor top = hot ? hover : glassTop;
        g.setColorAt(0.0, top);
        g.setColorAt(0.45, hot ? glassMid.lighter(106) : glassMid);
        g.setColorAt(0.46, hot ? glassLow.lighter(106) : glassLow);
        g.setColorAt(1.0, glassBottom);
    }
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, g);
    p.setPen(QPen(pressed ? accent.darker(125) : border, 1.0));
    p.drawPath(path);
    // A thin light line inside the outline gives the glass its edge.
    QPainterPath inner;
    inner.addRoundedRect(r.adjusted(1, 1, -1, -1), qMax<qreal>(0, radius - 1), qMax<qreal>(0, radius - 1));
    QColor shine = Qt::white;
    shine.setAlpha(pressed ? 60 : 150);
    p.setPen(QPen(shine, 1.0));
    p.drawPath(inner);
    p.restore();
}

} // namespace skin
