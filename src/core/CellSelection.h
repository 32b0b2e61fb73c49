#pragma once
#include <set>
#include <vector>

// The marked cells of a grid, by their place in reading order (row by row), with the
// rules of Ctrl, Shift and Ctrl+A. Only places below `limit` can be marked.
class TCellSelection
{
public:
    bool empty() const { return m_marked.empty(); }
    int count() const { return int(m_marked.size()); }
    bool contains(int place) const { return m_marked.count(place) != 0; }
    std::vector<int> places() const { return {m_marked.begin(), m_marked.end()}; }

    int limit() const { return m_limit; }
    // Drops what lies at or beyond the new limit.
    void setLimit(int limit);

    // Ctrl+click: flips one place; a later Shift extends from it, keeping what is marked.
    void toggle(int place);
    // Shift+click or Shift+move from `current` to `target`: the range from the anchor (the
    // current place when none is set) to the target, on top of what was marked when the
    // anchor was set.
    void extend(int current, int target);
    // A plain click or move: nothing marked, the anchor at the new place.
    void reset(int place);
    void selectAll();
    void clear();
    // The cells' contents moved: what was at place p is now at `to[p]` (places beyond `to`
    // stay), and the marks, the anchor among them, go with it.
    void move(const std::vector<int> &to);

private:
    std::set<int> m_marked;
    std::set<int> m_base; // marked when the anchor was set
    int m_anchor = -1;
    int m_limit = 0;
};
