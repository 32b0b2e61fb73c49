#include "platform/ui/CellPictureCache.h"

#include <QFontMetrics>

#include <algorithm>

namespace
{

// Costs in KiB, each cell at least its share of the whole: no more cells than the view
// shows, and no more bytes of copies than kMaxCopyBytes.
constexpr qint64 kUnit = 1024;
constexpr qint64 kMaxCost = TCellPictureCache::kMaxCopyBytes / kUnit;

qint64 fnCost(qint64 copyBytes, int capacity)
{
    return std::max(kMaxCost / std::max(1, capacity), (copyBytes + kUnit - 1) / kUnit);
}

} // namespace

const TCellPictureCache::TReady &TCellPictureCache::ready(int cell, const QImage &picture, const QString &caption,
                                                          const QFont &font, int capacity)
{
    m_cells.setMaxCost(qsizetype(kMaxCost));
    // The view changed: what is kept is weighed anew.
    if (capacity != m_capacity) {
        m_capacity = capacity;
        for (const int key : m_cells.keys()) {
            // Weighing one anew may have let go of another.
            TEntry *kept = m_cells.take(key);
            if (kept)
                m_cells.insert(key, kept, qsizetype(fnCost(kept->copyBytes, capacity)));
        }
    }
    // A new run puts other pictures into the same cells: the picture's key tells them apart.
    if (TEntry *entry = m_cells.object(cell)) {
        if (entry->pictureKey == picture.cacheKey() && entry->captionText == caption && entry->font == font)
            return entry->ready;
    }
    auto *entry = new TEntry;
    entry->pictureKey = picture.cacheKey();
    entry->captionText = caption;
    entry->font = font;
    const QImage::Format screen =
        picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    // A large picture is drawn as it is: a copy would hold it a second time over, and cells
    // that large are few in view, so converting what is painted costs less than the copy.
    const bool large = qint64(picture.width()) * picture.height() >= kLargePixels;
    entry->ready.picture = picture.format() == screen || large ? picture : picture.convertToFormat(screen);
    if (entry->ready.picture.constBits() != picture.constBits())
        entry->copyBytes = entry->ready.picture.sizeInBytes();
    entry->ready.caption.setTextFormat(Qt::PlainText);
    entry->ready.caption.setText(caption);
    entry->ready.caption.prepare(QTransform(), font);
    entry->ready.captionWidth = QFontMetrics(font).horizontalAdvance(caption);
    const qint64 cost = fnCost(entry->copyBytes, capacity);
    // A copy larger than everything allowed is drawn once and not kept.
    if (cost > kMaxCost) {
        m_uncached.reset(entry);
        return entry->ready;
    }
    m_cells.insert(cell, entry, qsizetype(cost));
    return entry->ready;
}

qint64 TCellPictureCache::copyBytes() const
{
    qint64 bytes = 0;
    for (const int cell : m_cells.keys())
        bytes += m_cells.object(cell)->copyBytes;
    return bytes;
}
