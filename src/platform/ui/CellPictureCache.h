#pragma once
#include "platform/io/PictureImage.h"

#include <QCache>
#include <QFont>
#include <QImage>
#include <QStaticText>
#include <QString>
#include <memory>

// Cell pictures and captions made ready to draw, for the cells in view. A picture in the
// screen's form (fnScreenPicture, as the decoding threads hand them over) is drawn as it
// is; one kept otherwise (grey, or decoded on the window's thread) would be converted on
// every paint, and a caption laid out every time. It holds no more cells than the view can show, and copies of at most
// kMaxCopyBytes, so it stays small whatever the pictures weigh; a picture of kLargePixels
// or more is never copied.
class TCellPictureCache
{
public:
    static constexpr qint64 kMaxCopyBytes = 64 * 1024 * 1024;
    static constexpr qint64 kLargePixels = kScreenFormPixels;

    struct TReady {
        QImage picture; // in the format the screen is painted in
        QStaticText caption;
        int captionWidth = 0;
    };

    // The ready picture and caption of a cell; `capacity` is how many cells the view can
    // show at once. Valid until the next call.
    const TReady &ready(int cell, const QImage &picture, const QString &caption, const QFont &font, int capacity);
    int count() const { return int(m_cells.count()); }
    // What the copies made for the screen hold together.
    qint64 copyBytes() const;

private:
    struct TEntry {
        TReady ready;
        qint64 pictureKey = 0;
        QString captionText;
        QFont font;
        qint64 copyBytes = 0; // 0 when the picture is drawn as it is
    };
    QCache<int, TEntry> m_cells;
    std::unique_ptr<TEntry> m_uncached;
    int m_capacity = 0;
};
