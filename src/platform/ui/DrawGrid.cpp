/*
 * Shows equal-sized cells in a scrollable viewport, keeps one current cell and a set of marked
 * places, and leaves the look of the cells to a callback. Arrow keys and left clicks go through
 * moveMarking(), which has moveCurrent() make the move and then updates the marks; moveCurrent()
 * lets OnSelectCell refuse before anything changes. Painting, hit testing and scrolling share one
 * geometry: index times cell size plus grid line, less the scroll bar's value. After a change of
 * count the scroll ranges are refreshed before the current cell is brought back inside, since that
 * may scroll.
 */
#include "platform/ui/DrawGrid.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

TDrawGrid::TDrawGrid(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // The view follows a dragged scroll thumb only when it is released.
    horizontalScrollBar()->setTracking(false);
    verticalScrollBar()->setTracking(false);
    viewport()->setAutoFillBackground(false);
    // Every paint covers what it was asked to paint, so a scroll can move what stays in view.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    updateScrollBars();
}

void TDrawGrid::setColCount(int value)
{
    // At least one column, so that clampCurrent() has a column of 0 or above to fall back on.
    value = std::max(1, value);
    if (value == m_colCount)
        return;
    m_colCount = value;
    updateScrollBars();
    clampCurrent();
    viewport()->update();
}

void TDrawGrid::setRowCount(int value)
{
    value = std::max(1, value);
    if (value == m_rowCount)
        return;
    // Only the rows that come or go change; the cells above them stay where they are.
    const int stepH = m_rowHeight + gridLineWidth();
    // Taken before updateScrollBars() may change the scroll position. With a step of 81, a scroll
    // of 100 and 10 rows growing to 12, this is 710 to 872; the update starts a pixel higher, at
    // the last kept row's grid line.
    const int from = std::min(value, m_rowCount) * stepH - verticalScrollBar()->value();
    const int to = std::max(value, m_rowCount) * stepH - verticalScrollBar()->value();
    viewport()->update(QRect(0, from - 1, viewport()->width(), to - from + 1));
    m_rowCount = value;
    updateScrollBars();
    clampCurrent();
}

void TDrawGrid::setDefaultColWidth(int value)
{
    value = std::max(1, value);
    if (value == m_colWidth)
        return;
    m_colWidth = value;
    updateScrollBars();
    viewport()->update();
}

void TDrawGrid::setDefaultRowHeight(int value)
{
    value = std::max(1, value);
    if (value == m_rowHeight)
        return;
    m_rowHeight = value;
    updateScrollBars();
    viewport()->update();
}

void TDrawGrid::setCol(int value)
{
    // A column outside the grid is ignored, not clamped. The marks stay as they are, since
    // moveCurrent() does not touch them.
    if (value < 0 || value >= m_colCount || value == m_col)
        return;
    moveCurrent(value, m_row);
}

void TDrawGrid::setRow(int value)
{
    if (value < 0 || value >= m_rowCount || value == m_row)
        return;
    moveCurrent(m_col, value);
}

// OnSelectCell is asked once, for the final cell; setCol() followed by setRow() would ask twice
// and pass through a cell in between.
void TDrawGrid::setCurrent(int col, int row)
{
    if (col < 0 || col >= m_colCount || row < 0 || row >= m_rowCount)
        return;
    if (col == m_col && row == m_row)
        return;
    moveCurrent(col, row);
}

int TDrawGrid::clientWidth() const
{
    return viewport()->width();
}

// An upper bound that ignores how many cells exist: 80-pixel cells in a viewport of 400 by 300
// give (4 + 2) * (3 + 2) = 30.
int TDrawGrid::cellsInView() const
{
    // A view cut anywhere shows parts of one more cell across and down than fit whole.
    return (viewport()->width() / (m_colWidth + gridLineWidth()) + 2) *
           (viewport()->height() / (m_rowHeight + gridLineWidth()) + 2);
}

void TDrawGrid::mouseToCell(int x, int y, int &col, int &row) const
{
    const int cx = x + horizontalScrollBar()->value();
    const int cy = y + verticalScrollBar()->value();
    // A grid line belongs to the cell before it: with a step of 81, pixel 80 is still column 0 and
    // 81 is column 1. The test for 0 is needed because division rounds towards zero, which would
    // put -5 in column 0.
    col = cx >= 0 && cx / (m_colWidth + gridLineWidth()) < m_colCount ? cx / (m_colWidth + gridLineWidth()) : -1;
    row = cy >= 0 && cy / (m_rowHeight + gridLineWidth()) < m_rowCount ? cy / (m_rowHeight + gridLineWidth()) : -1;
    // A point beside the viewport can still fall on a cell that is scrolled out of view; it counts
    // as no cell.
    if (x < 0 || x >= viewport()->width())
        col = -1;
    if (y < 0 || y >= viewport()->height())
        row = -1;
}

// In viewport coordinates and without the grid line: column 2 with a width of 80 and a scroll of
// 100 runs from 62 to 142, exclusive. The indexes are not checked.
TRect TDrawGrid::cellRect(int col, int row) const
{
    TRect r;
    r.Left = col * (m_colWidth + gridLineWidth()) - horizontalScrollBar()->value();
    r.Top = row * (m_rowHeight + gridLineWidth()) - verticalScrollBar()->value();
    r.Right = r.Left + m_colWidth;
    r.Bottom = r.Top + m_rowHeight;
    return r;
}

void TDrawGrid::repaintAll()
{
    viewport()->update();
}

void TDrawGrid::repaintCell(int col, int row)
{
    const TRect r = cellRect(col, row);
    viewport()->update(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top));
}

void TDrawGrid::setMarkable(int places)
{
    // Listeners hear of a new limit only when it changes how many places are marked.
    const int before = m_marks.count();
    m_marks.setLimit(places);
    if (m_marks.count() != before)
        marksChanged();
}

void TDrawGrid::clearMarks()
{
    if (m_marks.empty())
        return;
    m_marks.clear();
    marksChanged();
}

void TDrawGrid::markAll()
{
    m_marks.selectAll();
    marksChanged();
}

void TDrawGrid::moveMarks(const std::vector<int> &to)
{
    // The lists are compared, not the counts, since a move can change the places and keep their
    // number.
    const std::vector<int> was = m_marks.places();
    m_marks.move(to);
    if (m_marks.places() != was)
        marksChanged();
}

void TDrawGrid::marksChanged()
{
    viewport()->update();
    if (OnMarksChange)
        OnMarksChange();
}

void TDrawGrid::moveMarking(int col, int row, Qt::KeyboardModifiers modifiers, bool click)
{
    // Places count in reading order, row * columns + column: with 5 columns, column 1 of row 2 is
    // 11. This one must be taken before moveCurrent() changes the current cell, as Shift extends
    // from it.
    const int from = m_row * m_colCount + m_col;
    const int to = row * m_colCount + col;
    // A click on the current cell is no move, so OnSelectCell is not asked, yet the marks still
    // change. A refused move leaves them alone.
    const bool moved = (col == m_col && row == m_row) || moveCurrent(col, row);
    if (!moved)
        return;
    const int before = m_marks.count();
    const std::vector<int> was = m_marks.places();
    if (modifiers & Qt::ShiftModifier)
        m_marks.extend(from, to);
    else if (click && (modifiers & Qt::ControlModifier))
        m_marks.toggle(to);
    else
        m_marks.reset(to);
    if (m_marks.count() != before || m_marks.places() != was)
        marksChanged();
}

// Returns false only when OnSelectCell refuses; without a handler each move is allowed. Callers
// check the range.
bool TDrawGrid::moveCurrent(int col, int row)
{
    bool canSelect = true;
    if (OnSelectCell)
        OnSelectCell(col, row, canSelect);
    if (!canSelect)
        return false;
    const TRect old = cellRect(m_col, m_row);
    m_col = col;
    m_row = row;
    const TRect now = cellRect(m_col, m_row);
    // One pixel wider before the cell and two after it, to take in the grid lines around it: a
    // cell from 81 to 161, exclusive, updates pixels 80 to 162.
    viewport()->update(QRect(old.Left - 1, old.Top - 1, old.Right - old.Left + 3, old.Bottom - old.Top + 3));
    viewport()->update(QRect(now.Left - 1, now.Top - 1, now.Right - now.Left + 3, now.Bottom - now.Top + 3));
    scrollToCurrent();
    return true;
}

// A count change that leaves the current cell outside the grid moves it into the last
// column or row; when the select event refuses that cell the grid still cannot keep a
// current cell it no longer has, so it takes it all the same.
void TDrawGrid::clampCurrent()
{
    const int col = std::min(m_col, m_colCount - 1);
    const int row = std::min(m_row, m_rowCount - 1);
    if (col == m_col && row == m_row)
        return;
    if (!moveCurrent(col, row)) {
        m_col = col;
        m_row = row;
    }
}

void TDrawGrid::updateScrollBars()
{
    const int contentW = m_colCount * (m_colWidth + gridLineWidth());
    const int contentH = m_rowCount * (m_rowHeight + gridLineWidth());
    QScrollBar *h = horizontalScrollBar();
    QScrollBar *v = verticalScrollBar();
    h->setSingleStep(m_colWidth + gridLineWidth());
    v->setSingleStep(m_rowHeight + gridLineWidth());
    h->setPageStep(std::max(1, viewport()->width()));
    v->setPageStep(std::max(1, viewport()->height()));
    // Ten columns with a step of 81 make 810 pixels, so a viewport of 500 scrolls from 0 to 310.
    // When the range shrinks, the scroll bar pulls its value back into it.
    h->setRange(0, std::max(0, contentW - viewport()->width()));
    v->setRange(0, std::max(0, contentH - viewport()->height()));
}

void TDrawGrid::scrollToCurrent()
{
    const int stepH = m_rowHeight + gridLineWidth();
    const int stepW = m_colWidth + gridLineWidth();
    QScrollBar *v = verticalScrollBar();
    QScrollBar *h = horizontalScrollBar();
    // Scrolls no further than needed to show the cell whole: row 5 at 405, 80 high, in a viewport
    // of 300 gives 185. A cell taller than the viewport is aligned at its top, which is what the
    // std::min is for.
    const int top = m_row * stepH;
    if (top < v->value())
        v->setValue(top);
    else if (top + m_rowHeight > v->value() + viewport()->height())
        v->setValue(std::min(top, top + m_rowHeight - viewport()->height()));
    const int left = m_col * stepW;
    if (left < h->value())
        h->setValue(left);
    else if (left + m_colWidth > h->value() + viewport()->width())
        h->setValue(std::min(left, left + m_colWidth - viewport()->width()));
}

int TDrawGrid::visibleRows() const
{
    // Rows that fit whole, but at least one, so that Page Up and Page Down still move in a very
    // low viewport.
    return std::max(1, viewport()->height() / (m_rowHeight + gridLineWidth()));
}

void TDrawGrid::paintEvent(QPaintEvent *event)
{
    m_scrolledSincePaint = QPoint();
    QPainter p(viewport());
    const QColor background = palette().color(QPalette::Base);
    // Also fills the room beyond the last cell, which Qt does not clear for an opaque widget.
    p.fillRect(event->rect(), palette().color(QPalette::Window).darker(104));
    const int stepW = m_colWidth + gridLineWidth();
    const int stepH = m_rowHeight + gridLineWidth();
    const int x0 = horizontalScrollBar()->value();
    const int y0 = verticalScrollBar()->value();
    const QRect area = event->rect();
    // Only cells touching the area to paint are drawn. With a left edge of 100, a scroll of 50 and
    // a step of 81, the first column is 150 / 81 = 1. QRect::right() is the last pixel inside, so
    // it needs no correction.
    const int firstCol = std::max(0, (area.left() + x0) / stepW);
    const int lastCol = std::min(m_colCount - 1, (area.right() + x0) / stepW);
    const int firstRow = std::max(0, (area.top() + y0) / stepH);
    const int lastRow = std::min(m_rowCount - 1, (area.bottom() + y0) / stepH);

    // Grid lines between all cells.
    p.setPen(palette().color(QPalette::Mid));
    for (int c = firstCol; c <= lastCol; ++c) {
        // The last pixel of each step: 80 for column 0 when unscrolled, just after its cell's
        // pixels 0 to 79.
        const int x = (c + 1) * stepW - 1 - x0;
        p.drawLine(x, std::max(area.top(), -y0), x, std::min(area.bottom(), m_rowCount * stepH - 1 - y0));
    }
    for (int r = firstRow; r <= lastRow; ++r) {
        const int y = (r + 1) * stepH - 1 - y0;
        p.drawLine(std::max(area.left(), -x0), y, std::min(area.right(), m_colCount * stepW - 1 - x0), y);
    }

    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = firstCol; c <= lastCol; ++c) {
            const TRect rect = cellRect(c, r);
            p.setBrush(background);
            p.setPen(palette().color(QPalette::Text));
            p.setFont(font());
            if (!OnDrawCell) {
                p.fillRect(QRect(rect.Left, rect.Top, m_colWidth, m_rowHeight), background);
                continue;
            }
            TGridDrawState state;
            state.selected = c == m_col && r == m_row;
            state.focused = state.selected && hasFocus();
            state.marked = m_marks.contains(r * m_colCount + c);
            // Whatever the handler does to the painter's state is undone before the next cell, and
            // canvas() is null again once it returns.
            p.save();
            m_canvas = &p;
            OnDrawCell(c, r, rect, state);
            m_canvas = nullptr;
            p.restore();
        }
    }
}

void TDrawGrid::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void TDrawGrid::scrollContentsBy(int dx, int dy)
{
    // What stays in view is moved, not painted again; once the view has moved by its whole
    // size since it painted, nothing that was painted stays, and moving it is work lost.
    m_scrolledSincePaint += QPoint(std::abs(dx), std::abs(dy));
    // Distances add up whatever their direction: in a viewport 300 high, 160 down and 160 back
    // make 320 and cause a full repaint.
    if (m_scrolledSincePaint.x() >= viewport()->width() || m_scrolledSincePaint.y() >= viewport()->height())
        viewport()->update();
    else
        viewport()->scroll(dx, dy);
}

void TDrawGrid::mousePressEvent(QMouseEvent *event)
{
    m_dragFrom.reset();
    if (event->button() == Qt::MiddleButton) {
        int c = -1, r = -1;
        mouseToCell(int(event->position().x()), int(event->position().y()), c, r);
        if (c < 0 || r < 0)
            return;
        setFocus(Qt::MouseFocusReason);
        setCurrent(c, r);
        // OnSelectCell may have refused the cell, so the click is reported only if it is now the
        // current one. Marks are not changed by this button.
        if (m_col == c && m_row == r && OnMiddleClick)
            OnMiddleClick();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    int c = -1, r = -1;
    mouseToCell(int(event->position().x()), int(event->position().y()), c, r);
    if (c >= 0 && r >= 0) {
        moveMarking(c, r, event->modifiers(), true);
        // A drag can start only from a cell that did become current.
        if (m_col == c && m_row == r)
            m_dragFrom = event->position().toPoint();
    }
}

void TDrawGrid::mouseMoveEvent(QMouseEvent *event)
{
    // The release is not handled on its own; a later move without the left button held forgets the
    // press.
    if (!m_dragFrom || !(event->buttons() & Qt::LeftButton)) {
        m_dragFrom.reset();
        return;
    }
    if ((event->position().toPoint() - *m_dragFrom).manhattanLength() < QApplication::startDragDistance())
        return;
    // Forgotten before the call, so that moves arriving during or after the drag do not start it
    // again.
    m_dragFrom.reset();
    if (OnStartDrag)
        OnStartDrag();
}

void TDrawGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Qt sends this event in place of the second press, so the press is handled here; the start
    // point it sets is then dropped, and no drag follows.
    mousePressEvent(event);
    m_dragFrom.reset();
    if (OnDblClick)
        OnDblClick();
}

void TDrawGrid::keyPressEvent(QKeyEvent *event)
{
    int key = event->key();
    // The handler gets the key by reference: setting it to 0 swallows the press, and another key
    // code is acted on in its place.
    if (OnKeyDown)
        OnKeyDown(key, event->modifiers());
    if (key == 0)
        return;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (key == Qt::Key_A && ctrl && !(event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
        // Ctrl+A is consumed even when nothing can be marked.
        if (m_marks.limit() > 0)
            markAll();
        event->accept();
        return;
    }
    int c = m_col, r = m_row;
    switch (key) {
    case Qt::Key_Left:
        c = std::max(0, c - 1);
        break;
    case Qt::Key_Right:
        c = std::min(m_colCount - 1, c + 1);
        break;
    case Qt::Key_Up:
        r = std::max(0, r - 1);
        break;
    case Qt::Key_Down:
        r = std::min(m_rowCount - 1, r + 1);
        break;
    case Qt::Key_PageUp:
        r = std::max(0, r - visibleRows());
        break;
    case Qt::Key_PageDown:
        r = std::min(m_rowCount - 1, r + visibleRows());
        break;
    case Qt::Key_Home:
        c = 0;
        if (ctrl)
            r = 0;
        break;
    case Qt::Key_End:
        c = m_colCount - 1;
        if (ctrl)
            r = m_rowCount - 1;
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // At an edge the target is the current cell itself; moveMarking() still runs, so a plain arrow
    // key there resets the marks.
    if (c >= 0 && c < m_colCount && r >= 0 && r < m_rowCount)
        moveMarking(c, r, event->modifiers(), false);
    event->accept();
}

void TDrawGrid::contextMenuEvent(QContextMenuEvent *event)
{
    // A request from the keyboard carries no position.
    const QPoint pos = event->reason() == QContextMenuEvent::Mouse ? event->pos() : QPoint(-1, -1);
    bool handled = false;
    if (OnContextPopup)
        OnContextPopup(pos, handled);
    // The menu opens at the event's own global position, even when the handler was given (-1, -1),
    // and popup() returns without waiting for a choice.
    if (!handled && m_popupMenu)
        m_popupMenu->popup(event->globalPos());
    event->accept();
}
