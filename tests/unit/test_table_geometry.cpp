/*
 * Checks the arithmetic behind a table of pictures: how many columns and rows it gets, which
 * picture a cell shows, and the text of a picture's caption.
 */
#include "core/PictureCaption.h"
#include "core/TableGeometry.h"

#include <gtest/gtest.h>

struct ShapeCase {
    const char *name;
    int pictures;
    int clientWidth;
    int colWidth;
    int cols;
    int rows;
};

class TableShape : public testing::TestWithParam<ShapeCase>
{
};

TEST_P(TableShape, ColumnsAndRows)
{
    const ShapeCase &c = GetParam();
    const TTableShape shape = fnTableShape(c.pictures, c.clientWidth, c.colWidth);
    EXPECT_EQ(shape.cols, c.cols) << c.name;
    EXPECT_EQ(shape.rows, c.rows) << c.name;
}

// The columns are the whole column widths that fit, but at least one and no more than there are
// pictures; the rows are then rounded up. Nine pictures at 330 / 80 give 4 columns and 3 rows, and
// five at 640 / 80 get 5 columns, not 8. A column width of 0 gives one column.
INSTANTIATE_TEST_SUITE_P(Cases, TableShape,
                         testing::Values(ShapeCase{"empty", 0, 500, 80, 1, 1},
                                         ShapeCase{"one picture", 1, 500, 80, 1, 1},
                                         ShapeCase{"five with room for eight", 5, 640, 80, 5, 1},
                                         ShapeCase{"nine with room for four", 9, 330, 80, 4, 3},
                                         ShapeCase{"narrower than one column", 3, 50, 80, 1, 3},
                                         ShapeCase{"no width at all", 2, 0, 80, 1, 2},
                                         ShapeCase{"exact multiple", 10, 400, 80, 5, 2},
                                         ShapeCase{"no column width", 3, 400, 0, 1, 3},
                                         ShapeCase{"one short of a column", 10, 399, 80, 4, 3},
                                         ShapeCase{"fills one row exactly", 5, 400, 80, 5, 1}),
                         [](const testing::TestParamInfo<ShapeCase> &info) {
                             // GoogleTest allows only letters, digits and underscores here, and
                             // the results must stay distinct.
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(CellIndex, CellsBeyondTheLastPictureHoldNone)
{
    // Nine pictures in four columns: the last row holds one picture and three empty cells.
    EXPECT_EQ(fnCellIndex(0, 2, 4, 9), 8);
    // The column comes before the row: 2 * 4 + 1 is 9, one past the last index, 8.
    EXPECT_EQ(fnCellIndex(1, 2, 4, 9), -1);
    EXPECT_EQ(fnCellIndex(3, 1, 4, 9), 7);
    EXPECT_EQ(fnCellIndex(0, 0, 1, 0), -1);
}

TEST(PictureCaption, HeightBeforeWidthWithCyrillicHa)
{
    const QString caption = fnPictureCaption(5, 75, 100);
    EXPECT_EQ(caption, QString::fromUtf8("(5) 75 \u0445 100"));
    // "(5) 75 " fills positions 0 to 6, so the sign is at 7.
    EXPECT_EQ(caption.at(7).unicode(), 0x0445);
}
