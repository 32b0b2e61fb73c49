#pragma once
#include <QByteArray>
#include <QImage>

// What a decoded picture may be; a file beyond any of these is refused before its
// pixels are decoded.
struct TJpegLimits {
    int maxSide = 2048;                 // width or height, in pixels
    qint64 maxPixels = 2 * 1024 * 1024; // width x height
    // A size the file's bytes cannot plausibly carry: more pixels than freePixels plus
    // pixelsPerByte for every byte of the file.
    qint64 freePixels = 256 * 1024;
    int pixelsPerByte = 512;
    int maxScans = 300; // of a progressive file; each costs a pass over the whole picture
};

// Decodes a whole JPEG file at full size: colour files to a 24-bit image, greyscale
// files to an 8-bit indexed image with a grey colour table. Throws LumoraError with the
// text "JPEG error #N" (N being the decoder's message code) when the data is not a
// decodable JPEG file or lies beyond the limits.
QImage fnDecodeJpeg(const QByteArray &data, const TJpegLimits &limits = TJpegLimits());

// fnDecodeJpeg, but a colour file of fewer than `rgb32Below` pixels comes as 32-bit RGB
// (QImage::Format_RGB32) straight from the decoder: the same pixels, with no pass of their
// own and no second bitmap. A CMYK file still comes as 24-bit.
QImage fnDecodeJpegRgb32(const QByteArray &data, qint64 rgb32Below, const TJpegLimits &limits = TJpegLimits());

// Blocks of this size and more are taken from the system for themselves and given back
// when freed (the program sets its allocator so), so that pictures freed and made anew
// leave no holes that grow the process.
constexpr qint64 kOwnPagesBytes = 256 * 1024;

// What a decoded picture holds in memory: its rows with their padding and its colour table,
// in whole pages once it is large enough to get pages of its own.
qint64 fnHeldBytes(const QImage &picture);
