/*
 * Paints a status bar of text panels laid side by side over a gradient. The setters change the
 * stored panels and request a repaint, while panelRect derives each position from the widths, so
 * painting and partial updates agree on where a panel lies.
 */
#include "platform/StatusBar.h"

#include "platform/HintManager.h"
#include "platform/SkinTheme.h"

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
    // Panels below the new count keep their text and width.
    m_panels.resize(count);
    update();
}

void TStatusBar::setPanelWidth(int index, int width)
{
    if (index < 0 || index >= m_panels.size() || m_panels[index].width == width)
        return;
    m_panels[index].width = width;
    update();
}

void TStatusBar::setPanelText(int index, const QString &text)
{
    // An index out of range is ignored, and unchanged text causes no repaint.
    if (index < 0 || index >= m_panels.size() || m_panels[index].text == text)
        return;
    m_panels[index].text = text;
    // Only that panel is painted again.
    update(panelRect(index));
}

QRect TStatusBar::panelRect(int index) const
{
    int x = 0;
    for (int i = 0; i < index; ++i)
        x += m_panels[i].width;
    // The last panel ignores its stored width and takes the remaining space. With widths 100 and
    // 50 in a bar 300 wide and 20 high, panel 1 gets x = 100 and w = 200, giving QRect(101, 3,
    // 197, 15).
    const bool last = index == m_panels.size() - 1;
    const int w = last ? width() - x : m_panels[index].width;
    return QRect(x + 1, 3, w - 3, height() - 5);
}

void TStatusBar::setHint(const QString &hint)
{
    m_hint = hint;
    // Addresses come from remote pages: the program's hint window shows them as plain text.
    prSetHint(this, hint);
}

void TStatusBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0.0, skin::glassTop);
    g.setColorAt(0.5, skin::glassMid);
    g.setColorAt(1.0, skin::glassLow);
    p.fillRect(rect(), g);
    p.setPen(skin::border);
    p.drawLine(0, 0, width() - 1, 0);
    for (int i = 0; i < m_panels.size(); ++i) {
        const QRect r = panelRect(i);
        p.setPen(skin::borderLight);
        // drawRect's outline reaches one pixel past the given size, hence the reduction.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.setPen(isEnabled() ? skin::faceText : skin::disabledText);
        p.drawText(r.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_panels[i].text);
    }
    QStyleOption opt;
    opt.initFrom(this);
    // Drawn last, so the grip lies over the last panel's corner.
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
    // An ignored event goes on to the parent widget.
    event->ignore();
}
