#pragma once

// Columns and rows of the picture table for n pictures in a client of the given width.
struct TTableShape {
    int cols = 1;
    int rows = 1;
};

TTableShape fnTableShape(int pictureCount, int clientWidth, int colWidth);

// Index of the picture a cell stands for, or -1 when the cell holds none.
int fnCellIndex(int col, int row, int colCount, int pictureCount);
