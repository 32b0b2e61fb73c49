/*
 * Pairs a list in order of use with a hash of iterators into it, so lookups and evictions need no
 * scan. Each change must keep list, index and byte count in step.
 */
#include "core/SourceCache.h"

TSourceCache::TSourceCache(qint64 maxBytes) : m_maxBytes(maxBytes) {}

void TSourceCache::insert(const QByteArray &address, const QByteArray &body)
{
    // The old entry goes even when the new body is then refused, so no outdated body stays.
    if (const auto found = m_index.constFind(address); found != m_index.constEnd())
        prErase(*found);
    // An empty body is no picture to keep, and `find` could not tell it from none.
    if (body.isEmpty())
        return;
    TEntry entry{address, body};
    const qint64 cost = fnCost(entry);
    if (cost > m_maxBytes)
        return;
    while (!m_entries.empty() && m_bytes + cost > m_maxBytes)
        prErase(std::prev(m_entries.end()));
    m_entries.push_front(std::move(entry));
    m_index.insert(address, m_entries.begin());
    m_bytes += cost;
}

QByteArray TSourceCache::find(const QByteArray &address)
{
    const auto found = m_index.constFind(address);
    if (found == m_index.constEnd())
        return QByteArray();
    // Splicing relinks the node without copying, and the iterator in the index stays valid.
    m_entries.splice(m_entries.begin(), m_entries, *found);
    return m_entries.front().body;
}

bool TSourceCache::contains(const QByteArray &address) const
{
    return m_index.contains(address);
}

void TSourceCache::clear()
{
    m_index.clear();
    m_entries.clear();
    m_bytes = 0;
}

void TSourceCache::prErase(TEntries::iterator it)
{
    m_bytes -= fnCost(*it);
    // The index goes first because the address lives in the node erased next.
    m_index.remove(it->address);
    m_entries.erase(it);
}
