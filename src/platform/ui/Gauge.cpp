/*
 * Keeps a position and a maximum, and paints their ratio as a filled bar with the percentage over
 * it. Both setters clamp what they store, compare the percentage before and after, and request a
 * repaint only when it moved. Painting reads the same percentage, so bar and text agree.
 */
#include "platform/ui/Gauge.h"

#include "platform/ui/SkinTheme.h"

#include <QPainter>
#include <algorithm>

TGauge::TGauge(QWidget *parent) : QWidget(parent) {}

// What it shows depends on the percentage only: a step within the same percent paints
// nothing.
void TGauge::setProgress(qint64 value)
{
    const int shown = percent();
    m_progress = std::clamp<qint64>(value, 0, std::max<qint64>(m_max, 0));
    if (percent() != shown)
        update();
}

void TGauge::setMaxValue(qint64 value)
{
    const int shown = percent();
    m_max = std::max<qint64>(value, 0);
    // A lowered maximum pulls the position down with it: 80 of 100 becomes 50 of 50, so 100%.
    m_progress = std::clamp<qint64>(m_progress, 0, m_max);
    if (percent() != shown)
        update();
}

int TGauge::percent() const
{
    // Integer division rounds down: 2 of 3 gives 66, and 100 appears only at the maximum.
    return m_max <= 0 ? 0 : int(m_progress * 100 / m_max);
}

QString TGauge::percentText() const
{
    return QString::number(percent()) + QLatin1Char('%');
}

void TGauge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r = rect().adjusted(1, 3, -1, -2);
    p.fillRect(r, Qt::white);
    QRect bar = r.adjusted(1, 1, -1, -1);
    bar.setWidth(int(qint64(bar.width()) * percent() / 100));
    if (bar.width() > 0) {
        QLinearGradient g(bar.topLeft(), bar.bottomLeft());
        g.setColorAt(0.0, skin::accentLight.lighter(115));
        g.setColorAt(0.45, skin::accentLight);
        g.setColorAt(0.46, skin::accent);
        g.setColorAt(1.0, skin::accent.lighter(120));
        p.fillRect(bar, g);
    }
    p.setPen(skin::border);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    // The whole percentage, in the gauge's own foreground colour.
    p.setPen(Qt::black);
    p.drawText(r, Qt::AlignCenter, percentText());
}
