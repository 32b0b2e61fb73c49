/*
 * Keeps each cell's picture and caption ready for drawing, and rebuilds them when picture, caption
 * or font differ from what the entry was made for.
 */
#include "platform/CellPictureCache.h"

#include <QFontMetrics>

#include <algorithm>

const TCellPictureCache::TReady &TCellPictureCache::ready(int cell, const QImage &picture, const QString &caption,
                                                          const QFont &font, int capacity)
{
    // At least 1, since QCache deletes at once an entry costing more than the maximum, and the
    // returned reference would dangle.
    m_cells.setMaxCost(std::max(1, capacity));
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
    entry->ready.picture = picture.format() == screen ? picture : picture.convertToFormat(screen);
    entry->ready.caption.setTextFormat(Qt::PlainText);
    entry->ready.caption.setText(caption);
    entry->ready.caption.prepare(QTransform(), font);
    entry->ready.captionWidth = QFontMetrics(font).horizontalAdvance(caption);
    // The cache now owns the entry and drops the cell's outdated one; a later call may evict it,
    // so callers shouldn't keep the reference.
    m_cells.insert(cell, entry, 1);
    return entry->ready;
}
