#pragma once
#include <QByteArray>
#include <QHash>
#include <list>

// Source pictures already fetched, by address, so that using one again costs no second
// download. The least recently used go first once the bytes held would pass the bound; a
// file larger than the bound is never kept.
class TSourceCache
{
public:
    static constexpr qint64 kDefaultMaxBytes = 256LL * 1024 * 1024;

    explicit TSourceCache(qint64 maxBytes = kDefaultMaxBytes);

    void insert(const QByteArray &address, const QByteArray &body);
    // A null array when absent; a hit becomes the most recent.
    QByteArray find(const QByteArray &address);
    bool contains(const QByteArray &address) const;
    void clear();

    // Addresses and bodies together.
    qint64 bytes() const { return m_bytes; }
    qint64 maxBytes() const { return m_maxBytes; }
    int count() const { return int(m_entries.size()); }

private:
    struct TEntry {
        QByteArray address;
        QByteArray body;
    };
    using TEntries = std::list<TEntry>;

    static qint64 fnCost(const TEntry &entry) { return entry.address.size() + entry.body.size(); }
    void prErase(TEntries::iterator it);

    TEntries m_entries; // most recent first
    QHash<QByteArray, TEntries::iterator> m_index;
    qint64 m_bytes = 0;
    const qint64 m_maxBytes;
};
