/*
 * Checks the marking rules of a cell selection with one table: a row holds a limit, the steps to
 * play and the indices that must be marked afterwards. The small factories wrap single calls in
 * closures, so a row can be written down before a selection exists. The test gives a fresh
 * selection its limit and then plays the steps in order, since a later step depends on the marks
 * and the anchor left by earlier ones.
 */
#include "core/CellSelection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

using Step = std::function<void(TCellSelection &)>;

struct SelectionCase {
    const char *name;
    int limit;
    std::vector<Step> steps;
    // Compared with places() as a whole, so it must be in ascending order without repeats.
    std::vector<int> marked;
};

Step toggle(int i)
{
    return [i](TCellSelection &s) { s.toggle(i); };
}
Step extend(int current, int target)
{
    return [=](TCellSelection &s) { s.extend(current, target); };
}
Step reset(int i)
{
    return [i](TCellSelection &s) { s.reset(i); };
}
Step all()
{
    return [](TCellSelection &s) { s.selectAll(); };
}
Step limit(int n)
{
    return [n](TCellSelection &s) { s.setLimit(n); };
}

} // namespace

TEST(CellSelection, Rules)
{
    // In the row with extend(2, 5) and extend(5, 3) the anchor stays at 2, so the second range is
    // 2 to 3 and not 3 to 5.
    const SelectionCase cases[] = {
        {"nothing marked at first", 10, {}, {}},
        {"ctrl toggles on and off", 10, {toggle(3), toggle(5), toggle(3)}, {5}},
        {"shift from the current cell", 10, {extend(2, 5)}, {2, 3, 4, 5}},
        {"shift backwards", 10, {extend(6, 3)}, {3, 4, 5, 6}},
        {"shift again replaces the range, same anchor", 10, {extend(2, 5), extend(5, 3)}, {2, 3}},
        {"shift after ctrl extends from the ctrl cell and keeps the rest",
         10,
         {toggle(1), toggle(6), extend(6, 8)},
         {1, 6, 7, 8}},
        {"shift anchors at the last ctrl cell", 10, {toggle(6), extend(9, 8)}, {6, 7, 8}},
        {"a plain move clears", 10, {toggle(1), extend(1, 4), reset(7)}, {}},
        {"shift after a plain move anchors there", 10, {toggle(1), reset(7), extend(9, 5)}, {5, 6, 7}},
        {"select all up to the limit", 4, {all()}, {0, 1, 2, 3}},
        {"shift after select all keeps all", 4, {all(), extend(2, 0)}, {0, 1, 2, 3}},
        {"nothing beyond the limit", 5, {toggle(5), extend(3, 9), toggle(-1)}, {}},
        {"a lower limit drops what lies beyond", 10, {extend(2, 8), limit(5)}, {2, 3, 4}},
        {"a lower limit drops the anchor beyond it", 10, {toggle(8), limit(5), extend(1, 3)}, {1, 2, 3}},
    };
    for (const SelectionCase &c : cases) {
        TCellSelection s;
        s.setLimit(c.limit);
        for (const Step &step : c.steps)
            step(s);
        EXPECT_EQ(s.places(), c.marked) << c.name;
        EXPECT_EQ(s.count(), int(c.marked.size())) << c.name;
        EXPECT_EQ(s.empty(), c.marked.empty()) << c.name;
        for (int i : c.marked)
            EXPECT_TRUE(s.contains(i)) << c.name;
    }
}
