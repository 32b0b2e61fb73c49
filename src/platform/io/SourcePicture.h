#pragma once
#include <QByteArray>
#include <QImage>
#include <QSize>

// Why a source file gave no picture.
enum class TSourceFault {
    None,
    Format, // no format Qt reads, or one that does not tell its size first
    Pixels, // more pixels than allowed
    Broken, // the size was read, the picture was not
};

struct TSourcePicture {
    TSourceFault fault = TSourceFault::None;
    QSize size;        // as the file says, once its head was read
    QByteArray format; // "jpeg", "png", ... as Qt names it
    QImage image;      // null unless decoded
};

// Reads only the head of a file: its format and size, and whether the size is allowed.
// Nothing the size of the picture is allocated.
TSourcePicture fnReadSourceHead(const QByteArray &file, qint64 maxPixels);

// Decodes a file whose head passes, at most `bound` in size (aspect kept, never enlarged;
// an empty bound: the picture's own size). Safe on any thread.
TSourcePicture fnDecodeSource(const QByteArray &file, qint64 maxPixels, QSize bound = QSize());
