/*
 * Keeps a row of panels and paints it in one go, with a timed message that stands in for one
 * panel's text. Painting and hit testing both lay the panels out from the left by summing widths,
 * and the last one runs to the bar's right end. A left press on the corner grip is offered to the
 * window system first; when that declines, m_gripDrag is set and the move and release handlers
 * resize the window until the button goes up.
 */
#include "platform/ui/StatusBar.h"

#include "platform/ui/HintManager.h"
#include "platform/ui/SkinTheme.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSizeGrip>
#include <QStyleOption>
#include <QTimer>
#include <QWindow>

TStatusBar::TStatusBar(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
    m_messageTimer = new QTimer(this);
    m_messageTimer->setSingleShot(true);
    // An empty text makes showMessage take its ending path, which leaves the timer stopped, so the
    // 0 is not used.
    connect(m_messageTimer, &QTimer::timeout, this, [this] { showMessage(m_messagePanel, QString(), 0); });
}

void TStatusBar::showMessage(int index, const QString &text, int ms)
{
    m_message = text;
    // -1 equals no panel index, so paintEvent falls back to the panels' own texts.
    m_messagePanel = text.isEmpty() ? -1 : index;
    m_messageTimer->stop();
    if (!text.isEmpty())
        m_messageTimer->start(ms);
    update();
}

void TStatusBar::setPanelCount(int count)
{
    // Added panels start with width 0 and no text; a smaller count drops panels from the end with
    // their texts and hints.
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
    const bool last = index == m_panels.size() - 1;
    // With widths 100 and 50 in a bar 300 wide and 20 high, panel 1 is last: x = 100, w = 200, and
    // the frame is 197 by 15 at (101, 3). Both callers pass an index within m_panels.
    const int w = last ? width() - x : m_panels[index].width;
    return QRect(x + 1, 3, w - 3, height() - 5);
}

void TStatusBar::setHint(const QString &hint)
{
    m_hint = hint;
    // Addresses come from remote pages: the program's hint window shows them as plain text.
    prSetHint(this, hint);
}

void TStatusBar::setPanelHint(int index, const QString &hint)
{
    if (index >= 0 && index < m_panels.size())
        m_panels[index].hint = hint;
}

int TStatusBar::fnPanelWidth(int index) const
{
    if (index < m_panels.size() - 1)
        return m_panels[index].width;
    int x = 0;
    for (int i = 0; i < index; ++i)
        x += m_panels[i].width;
    return width() - x;
}

int TStatusBar::panelAt(QPoint local) const
{
    if (local.y() < 0 || local.y() >= height())
        return -1;
    int x = 0;
    for (int i = 0; i < m_panels.size(); ++i) {
        const int w = fnPanelWidth(i);
        // The right bound is left out, so a point on a boundary belongs to one panel: with a first
        // width of 100, x = 100 is in panel 1.
        if (local.x() >= x && local.x() < x + w)
            return i;
        x += w;
    }
    return -1;
}

int TStatusBar::hintAreaAt(QPoint local) const
{
    const int panel = panelAt(local);
    return panel >= 0 && !m_panels[panel].hint.isEmpty() ? panel : -1;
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
        // drawRect reaches one pixel beyond the rectangle's width and height, hence the -1.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.setPen(isEnabled() ? skin::faceText : skin::disabledText);
        const QString &text = i == m_messagePanel ? m_message : m_panels[i].text;
        p.drawText(r.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
    }
    QStyleOption opt;
    opt.initFrom(this);
    opt.rect = gripRect();
    style()->drawControl(QStyle::CE_SizeGrip, &opt, &p, this);
}

QRect TStatusBar::gripRect() const
{
    return QRect(width() - 16, height() - 16, 16, 16);
}

// A maximised or full-screen window has no edge to drag.
bool TStatusBar::gripUsable() const
{
    const QWidget *w = window();
    return w->isWindow() && !(w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
}

bool TStatusBar::event(QEvent *event)
{
    if (event->type() == QEvent::HoverMove || event->type() == QEvent::HoverEnter) {
        const QPoint at = static_cast<QHoverEvent *>(event)->position().toPoint();
        // During a drag the pointer may leave the grip, but the cursor stays.
        if (m_gripDrag || (gripRect().contains(at) && gripUsable()))
            setCursor(Qt::SizeFDiagCursor);
        else
            unsetCursor();
    }
    return QWidget::event(event);
}

void TStatusBar::mousePressEvent(QMouseEvent *event)
{
    // A drag whose release went to another window (one that came up meanwhile) is over.
    m_gripDrag = false;
    if (event->button() != Qt::LeftButton || !gripRect().contains(event->position().toPoint()) || !gripUsable()) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // The window manager resizes best (it knows the frame and the screen edges); without one
    // the window follows the pointer itself.
    QWindow *handle = window()->windowHandle();
    // m_gripDrag stays false here, so later moves and releases go to QWidget.
    if (handle && handle->startSystemResize(Qt::BottomEdge | Qt::RightEdge))
        return;
    m_gripDrag = true;
    m_gripStart = event->globalPosition();
    m_gripStartSize = window()->size();
}

void TStatusBar::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_gripDrag) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    // Measured from the press in global coordinates, since the bar moves along with the window's
    // edge: from 800 x 600, a pointer 30 right and 10 up gives 830 x 590.
    const QPoint by = (event->globalPosition() - m_gripStart).toPoint();
    window()->resize(m_gripStartSize + QSize(by.x(), by.y()));
}

void TStatusBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_gripDrag || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    m_gripDrag = false;
}

void TStatusBar::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_popupMenu && isEnabled()) {
        m_popupMenu->popup(event->globalPos());
        event->accept();
        return;
    }
    // Ignored, the event goes on to the parent widget.
    event->ignore();
}
