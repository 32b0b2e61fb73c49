#pragma once
#include "core/CellSelection.h"

#include <QAbstractScrollArea>
#include <functional>
#include <optional>

class QMenu;
class QPainter;

// Cell rectangle as the grid hands it to its painter: right and bottom are exclusive.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};

struct TGridDrawState {
    bool selected = false;
    bool focused = false;
    bool marked = false; // one of the cells marked with Ctrl, Shift or Ctrl+A
};

// A uniform grid of owner-drawn cells with a current cell. Every move of the current
// cell goes through OnSelectCell, which may refuse it; setting a value the grid already
// has is no move.
class TDrawGrid : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TDrawGrid(QWidget *parent = nullptr);

    int colCount() const { return m_colCount; }
    int rowCount() const { return m_rowCount; }
    void setColCount(int value);
    void setRowCount(int value);

    int defaultColWidth() const { return m_colWidth; }
    int defaultRowHeight() const { return m_rowHeight; }
    void setDefaultColWidth(int value);
    void setDefaultRowHeight(int value);

    int col() const { return m_col; }
    int row() const { return m_row; }
    void setCol(int value);
    void setRow(int value);
    // Moves the current cell to a cell in one step.
    void setCurrent(int col, int row);

    int clientWidth() const;
    // How many cells can be at least partly in view at once.
    int cellsInView() const;
    int gridLineWidth() const { return 1; }

    // Column and row under a client point; -1 for each outside the cells.
    void mouseToCell(int x, int y, int &col, int &row) const;
    TRect cellRect(int col, int row) const;

    // Only valid inside OnDrawCell.
    QPainter *canvas() const { return m_canvas; }

    void setPopupMenu(QMenu *menu) { m_popupMenu = menu; }
    QMenu *popupMenu() const { return m_popupMenu; }

    void repaintAll();
    void repaintCell(int col, int row);

    // Cells marked besides the current one, by place in reading order. Ctrl+click flips a
    // cell, Shift+click and Shift with a move extend from the current cell, Ctrl+A marks
    // all; a plain click or move clears the marks. Only the first `markable` places can be
    // marked (none by default).
    const TCellSelection &marks() const { return m_marks; }
    void setMarkable(int places);
    void clearMarks();
    void markAll();
    // The cells' contents were moved, what was at place p now at `to[p]`: the marks follow.
    void moveMarks(const std::vector<int> &to);

    std::function<void(int col, int row, const TRect &rect, TGridDrawState state)> OnDrawCell;
    std::function<void(int col, int row, bool &canSelect)> OnSelectCell;
    std::function<void()> OnDblClick;
    std::function<void(int &key, Qt::KeyboardModifiers shift)> OnKeyDown;
    std::function<void(QPoint mousePos, bool &handled)> OnContextPopup;
    std::function<void()> OnMarksChange;
    // A middle-button press on a cell, once it has become the current one.
    std::function<void()> OnMiddleClick;
    // The left button held on a cell has moved far enough to drag it; once per press.
    std::function<void()> OnStartDrag;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    bool moveCurrent(int col, int row);
    // A move by the user with these modifiers, marking as they say.
    void moveMarking(int col, int row, Qt::KeyboardModifiers modifiers, bool click);
    void marksChanged();
    void clampCurrent();
    void updateScrollBars();
    void scrollToCurrent();
    int visibleRows() const;

    int m_colCount = 1;
    int m_rowCount = 1;
    int m_colWidth = 80;
    int m_rowHeight = 80;
    int m_col = 0;
    int m_row = 0;
    QPainter *m_canvas = nullptr;
    QMenu *m_popupMenu = nullptr;
    TCellSelection m_marks;
    std::optional<QPoint> m_dragFrom; // a left press on a cell, until it drags or ends
    QPoint m_scrolledSincePaint;      // how far the view has moved since it last painted
};
