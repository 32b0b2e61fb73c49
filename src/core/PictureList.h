#pragma once
#include "core/PictureLook.h"
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

// A further source a result gives for a picture, with the size it says (empty when it
// does not).
struct TPictureSource {
    QByteArray url;
    QSize size;
    bool operator==(const TPictureSource &) const = default;
};

// One harvested thumbnail: its caption "(n) H х W", its bitmap (QImage shares its pixels,
// so entries copy cheaply) and, once its page's links have given it, the address of its
// source picture, as bytes as the page gave it.
struct TPictureEntry {
    QString caption;
    QImage bitmap;
    std::optional<QByteArray> source;
    QByteArray thumbnail{}; // the address it came from
    QSize sourceSize{};     // the source picture's, as the results said; empty when they did not
    QString title{};        // as the results gave it, plain text
    QByteArray page{};      // the page the picture is shown on, as the results gave it; else the result page
    // Copies the results gave besides `source`, in their order of preference (a profile's
    // script's `sources`): candidates when `source` is dead.
    QList<TPictureSource> moreSources{};
    // When several services found the same picture: its other sources after `source`,
    // largest first, the services that found it and how many copies were joined.
    QList<QByteArray> otherSources{};
    QStringList services{};
    int copies = 1;
    // What its thumbnail looks like, where the decoding threads worked it out.
    std::optional<TPictureLook> look{};
    // For `source` and then each of `otherSources`: the service that gave it and its real or
    // announced size; empty where unknown (or shorter: nothing known of the rest).
    QStringList sourceServices{};
    QList<QSize> sourceSizes{};
};

// The pictures of a run in table order. Sources are given in the same order, so the
// pictures with a source are always the first ones; once the pictures without one are
// dropped, every picture has its source.
class TPictureList
{
public:
    using TEntries = std::vector<TPictureEntry>;

    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const TPictureEntry &operator[](size_t i) const { return m_entries[i]; }
    const TPictureEntry &back() const { return m_entries.back(); }
    TEntries::const_iterator begin() const { return m_entries.begin(); }
    TEntries::const_iterator end() const { return m_entries.end(); }

    // A new picture goes last; it keeps a source given with it only when every picture
    // before it has one.
    void push_back(TPictureEntry entry)
    {
        if (entry.source && m_sourced == m_entries.size())
            ++m_sourced;
        else
            entry.source.reset();
        m_entries.push_back(std::move(entry));
    }
    // A picture that has its source already, renewed with another that has one.
    void replace(size_t i, TPictureEntry entry)
    {
        if (i < m_sourced && entry.source)
            m_entries[i] = std::move(entry);
    }
    void clear()
    {
        m_entries.clear();
        m_sourced = 0;
    }
    // Empties the list at once; the pictures go with the result, freed where the caller
    // has the time.
    TEntries take()
    {
        m_sourced = 0;
        return std::exchange(m_entries, {});
    }

    // How many of the first pictures have their source; the next one takes the next source.
    int sourced() const { return int(m_sourced); }
    bool allSourced() const { return m_sourced == m_entries.size(); }
    // False when every picture has its source already.
    bool addSource(const QByteArray &address)
    {
        if (m_sourced >= m_entries.size())
            return false;
        m_entries[m_sourced++].source = address;
        return true;
    }
    // The sources given so far, in order.
    QList<QByteArray> sources() const
    {
        QList<QByteArray> all;
        all.reserve(qsizetype(m_sourced));
        for (size_t i = 0; i < m_sourced; ++i)
            all.append(*m_entries[i].source);
        return all;
    }
    // Drops the pictures that have no source; returns how many went.
    int dropUnsourced()
    {
        const int dropped = int(m_entries.size() - m_sourced);
        m_entries.resize(m_sourced);
        return dropped;
    }

private:
    TEntries m_entries;
    size_t m_sourced = 0;
};

// Source addresses in order, as the picture list gives them.
using TSourceList = QList<QByteArray>;
