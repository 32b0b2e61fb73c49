#include "platform/StatusBar.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QSizeGrip>
#include <QStyleOption>

TStatusBar::TStatusBar(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
}

void TStatusBar::setPanelCount(int count)
{
    m_panels.resize(count);
    update();
}

void TStatusBar::setPanelWidth(int index, int width)
{
    if (index < 0 || index >= m_panels.size())
        return;
    m_panels[index].width = width;
    update();
}

void TStatusBar::setPanelText(int index, const QString &text)
{
    if (index < 0 || index >= m_panels.size())
        return;
    m_panels[index].text = text;
    update();
}

void TStatusBar::setHint(const QString &hint)
{
    m_hint = hint;
    // Addresses come from remote pages: never let the tool tip read them as rich text.
    setToolTip(hint.isEmpty() ? QString() : hint.toHtmlEscaped().prepend(QStringLiteral("<p style='white-space:pre'>")));
}

void TStatusBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    int x = 0;
    for (int i = 0; i < m_panels.size(); ++i) {
        const bool last = i == m_panels.size() - 1;
        const int w = last ? width() - x : m_panels[i].width;
        const QRect r(x, 2, w - 2, height() - 3);
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(r.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   fontMetrics().elidedText(m_panels[i].text, Qt::ElideNone, r.width()));
        x += w;
    }
    QStyleOption opt;
    opt.initFrom(this);
    opt.rect = QRect(width() - 16, height() - 16, 16, 16);
    style()->drawControl(QStyle::CE_SizeGrip, &opt, &p, this);
}

void TStatusBar::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_popupMenu && isEnabled()) {
        m_popupMenu->popup(event->globalPos());
        event->accept();
        return;
    }
    event->ignore();
}
