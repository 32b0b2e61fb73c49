/*
 * Draws a progress bar with its percentage; the setters keep the progress between 0 and the
 * maximum and ask for a repaint.
 */
#include "platform/Gauge.h"

#include <QPainter>
#include <algorithm>

TGauge::TGauge(QWidget *parent) : QWidget(parent) {}

void TGauge::setProgress(qint64 value)
{
    m_progress = std::clamp<qint64>(value, 0, std::max<qint64>(m_max, 0));
    update();
}

void TGauge::setMaxValue(qint64 value)
{
    m_max = std::max<qint64>(value, 0);
    m_progress = std::clamp<qint64>(m_progress, 0, m_max);
    update();
}

// Division drops the fraction: 2 of 3 shows 66. A maximum of 0 gives 0 instead of dividing by it.
int TGauge::percent() const { return m_max <= 0 ? 0 : int(m_progress * 100 / m_max); }

QString TGauge::percentText() const { return QString::number(percent()) + QLatin1Char('%'); }

void TGauge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // drawRect's outline reaches one pixel past the right and bottom, hence the smaller rectangle.
    const QRect r = rect().adjusted(0, 1, -1, -2);
    p.fillRect(r, palette().color(QPalette::Base));
    QRect bar = r;
    bar.setWidth(int(qint64(r.width()) * percent() / 100));
    p.fillRect(bar, palette().color(QPalette::Highlight));
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(r);
    p.setPen(Qt::black);
    p.drawText(r, Qt::AlignCenter, percentText());
}
