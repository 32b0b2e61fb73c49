#include "core/TableGeometry.h"

TTableShape fnTableShape(int pictureCount, int clientWidth, int colWidth)
{
    if (pictureCount <= 0)
        return {1, 1};
    // Grid lines are not counted: k exact column widths give k columns.
    int cols = colWidth > 0 ? clientWidth / colWidth : 1;
    if (cols <= 0)
        cols = 1;
    const int rows = pictureCount / cols + (pictureCount % cols > 0 ? 1 : 0);
    if (rows == 1)
        cols = pictureCount;
    return {cols, rows};
}

int fnCellIndex(int col, int row, int colCount, int pictureCount)
{
    const int i = row * colCount + col;
    return i >= 0 && i <= pictureCount - 1 ? i : -1;
}
