#include "core/CellSelection.h"

#include <algorithm>

void TCellSelection::setLimit(int limit)
{
    m_limit = std::max(0, limit);
    m_marked.erase(m_marked.lower_bound(m_limit), m_marked.end());
    m_base.erase(m_base.lower_bound(m_limit), m_base.end());
    if (m_anchor >= m_limit)
        m_anchor = -1;
}

void TCellSelection::toggle(int place)
{
    if (place < 0 || place >= m_limit)
        return;
    if (!m_marked.erase(place))
        m_marked.insert(place);
    m_anchor = place;
    m_base = m_marked;
}

void TCellSelection::extend(int current, int target)
{
    if (target < 0 || target >= m_limit)
        return;
    if (m_anchor < 0) {
        if (current < 0 || current >= m_limit)
            return;
        m_anchor = current;
        m_base = m_marked;
    }
    m_marked = m_base;
    for (int i = std::min(m_anchor, target); i <= std::max(m_anchor, target); ++i)
        m_marked.insert(i);
}

void TCellSelection::reset(int place)
{
    m_marked.clear();
    m_base.clear();
    m_anchor = place >= 0 && place < m_limit ? place : -1;
}

void TCellSelection::selectAll()
{
    m_marked.clear();
    for (int i = 0; i < m_limit; ++i)
        m_marked.insert(m_marked.end(), i);
    m_base.clear();
    m_anchor = -1;
}

void TCellSelection::clear()
{
    m_marked.clear();
    m_base.clear();
    m_anchor = -1;
}

void TCellSelection::move(const std::vector<int> &to)
{
    const auto moved = [&](int place) { return place >= 0 && size_t(place) < to.size() ? to[size_t(place)] : place; };
    const auto moveAll = [&](std::set<int> &places) {
        std::set<int> out;
        for (const int p : places) {
            if (const int q = moved(p); q >= 0 && q < m_limit)
                out.insert(q);
        }
        places.swap(out);
    };
    moveAll(m_marked);
    moveAll(m_base);
    m_anchor = moved(m_anchor);
    if (m_anchor >= m_limit)
        m_anchor = -1;
}
