#include "platform/io/PictureImage.h"

#include "core/Errors.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QScopeGuard>

#include <algorithm>

#include <zlib.h>

#include <string>
#include <utility>

namespace
{

enum class TSniffed { Unknown, Jpeg, Png, Webp, Gif };

TSniffed fnSniff(const QByteArray &d)
{
    if (d.startsWith("\xFF\xD8"))
        return TSniffed::Jpeg;
    if (d.startsWith("\x89PNG\r\n\x1A\n"))
        return TSniffed::Png;
    // RIFF is a container for other kinds of data too, so the type after the four size bytes must
    // match as well.
    if (d.size() >= 12 && d.startsWith("RIFF") && d.mid(8, 4) == "WEBP")
        return TSniffed::Webp;
    if (d.startsWith("GIF87a") || d.startsWith("GIF89a"))
        return TSniffed::Gif;
    return TSniffed::Unknown;
}

// With the default limits a file of 1000 bytes may carry 262144 + 1000 * 512 = 774144 pixels: 800
// x 600 passes, 1000 x 1000 does not. An unknown or empty size is refused.
bool fnWithin(QSize size, qint64 fileBytes, const TJpegLimits &limits)
{
    if (!size.isValid() || size.isEmpty())
        return false;
    if (size.width() > limits.maxSide || size.height() > limits.maxSide)
        return false;
    const qint64 pixels = qint64(size.width()) * size.height();
    return pixels <= limits.maxPixels && pixels <= limits.freePixels + fileBytes * limits.pixelsPerByte;
}

[[noreturn]] void refuse(const char *format, const std::string &why)
{
    throw LumoraError(std::string(format) + " error: " + why);
}

// What a picture may decode to beyond its declared width x height x 4 bytes.
constexpr qint64 kDecodeMarginBytes = 64 * 1024;

quint32 fnBigEndian(const QByteArray &d, qsizetype at)
{
    return quint32(quint8(d[at])) << 24 | quint32(quint8(d[at + 1])) << 16 | quint32(quint8(d[at + 2])) << 8 |
           quint32(quint8(d[at + 3]));
}

int fnLittleEndian16(const QByteArray &d, qsizetype at)
{
    return int(quint8(d[at])) | int(quint8(d[at + 1])) << 8;
}

// The bytes a PNG's image data inflates to as its header declares it: every row of every
// interlace pass, with its filter byte.
qint64 fnPngRawBytes(qint64 w, qint64 h, int depth, int colourType, bool interlaced)
{
    int channels = 1;
    if (colourType == 2)
        channels = 3;
    else if (colourType == 4)
        channels = 2;
    else if (colourType == 6)
        channels = 4;
    const auto rows = [&](qint64 pw, qint64 ph) {
        return pw > 0 && ph > 0 ? ph * (1 + (pw * channels * depth + 7) / 8) : 0;
    };
    if (!interlaced)
        return rows(w, h);
    static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    qint64 total = 0;
    for (const auto &p : passes)
        total += rows((w - p[0] + p[2] - 1) / p[2], (h - p[1] + p[3] - 1) / p[3]);
    return total;
}

// A PNG's image data is inflated here first, and no further than its declared size allows:
// the decoder would inflate all of it, however much that is. What is broken otherwise is
// left for the decoder to say.
void prCheckPngData(const QByteArray &d)
{
    qsizetype at = 8;
    qint64 allowed = -1;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        refuse("PNG", "no memory");
    const auto end = qScopeGuard([&] { inflateEnd(&z); });
    char scratch[64 * 1024];
    while (at + 12 <= d.size()) {
        const qint64 length = fnBigEndian(d, at);
        const QByteArray type = d.mid(at + 4, 4);
        if (length > d.size() - at - 12)
            return;
        if (type == "IHDR" && length >= 13) {
            allowed = fnPngRawBytes(fnBigEndian(d, at + 8), fnBigEndian(d, at + 12), quint8(d[at + 16]),
                                    quint8(d[at + 17]), d[at + 20] != 0) +
                      kDecodeMarginBytes;
        } else if (type == "IDAT" && allowed >= 0) {
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(d.constData() + at + 8));
            z.avail_in = uInt(length);
            while (z.avail_in > 0) {
                z.next_out = reinterpret_cast<Bytef *>(scratch);
                z.avail_out = sizeof scratch;
                const int rc = inflate(&z, Z_NO_FLUSH);
                if (qint64(z.total_out) > allowed)
                    refuse("PNG", "the picture's data is larger than its size");
                if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR))
                    return;
            }
        } else if (type == "IEND") {
            return;
        }
        at += 12 + length;
    }
}

// A GIF's first frame and what comes before it: the rest is never decoded. Its image data
// may hold no more than its pixels can take (a code of at most 12 bits each, a clear code
// now and then), so that a flood of codes that make no pixels is refused unread.
QByteArray fnGifFirstFrame(const QByteArray &d)
{
    const auto table = [&](qsizetype &at, int flags) {
        if (flags & 0x80)
            at += 3 * (qsizetype(1) << ((flags & 7) + 1));
    };
    const auto blocks = [&](qsizetype &at) {
        qint64 bytes = 0;
        while (at < d.size()) {
            const int n = quint8(d[at++]);
            if (n == 0)
                return bytes;
            at += n;
            bytes += n;
        }
        return bytes;
    };
    if (d.size() < 13)
        return d;
    qsizetype at = 13;
    table(at, quint8(d[10]));
    while (at < d.size()) {
        const char kind = d[at++];
        if (kind == '!' && at < d.size()) {
            ++at;
            blocks(at);
        } else if (kind == ',' && at + 9 <= d.size()) {
            const qint64 pixels = qint64(fnLittleEndian16(d, at + 4)) * fnLittleEndian16(d, at + 6);
            const int flags = quint8(d[at + 8]);
            at += 9;
            table(at, flags);
            ++at; // the LZW code size
            if (blocks(at) > pixels * 2 + kDecodeMarginBytes)
                refuse("GIF", "the picture's data is larger than its size");
            return d.left(std::min(at, d.size())) + ';';
        } else {
            break;
        }
    }
    return d;
}

QImage fnReadWithQt(const QByteArray &data, const char *format, const char *name, const TJpegLimits &limits)
{
    QBuffer buffer;
    buffer.setData(qstrcmp(format, "gif") == 0 ? fnGifFirstFrame(data) : data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    // A backstop beside our own check: the reader refuses a larger bitmap itself.
    reader.setAllocationLimit(int(limits.maxPixels * 4 / (1024 * 1024) + 1));
    if (!reader.canRead())
        refuse(name, "not a readable file");
    const QSize declared = reader.size();
    if (!fnWithin(declared, data.size(), limits))
        refuse(name, "the picture is larger than allowed");
    // The bitmap the decoder may make: the declared size's, whatever its frames say.
    const qint64 bytes = qint64(declared.width()) * declared.height() * 4 + kDecodeMarginBytes;
    reader.setAllocationLimit(int((bytes + 1024 * 1024 - 1) / (1024 * 1024)));
    if (qstrcmp(format, "png") == 0)
        prCheckPngData(data);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        refuse(name, reader.errorString().toStdString());
    // A frame may claim more than the header said.
    if (!fnWithin(image.size(), data.size(), limits))
        refuse(name, "the picture is larger than allowed");
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB888);
    QImage flat(image.size(), QImage::Format_RGB888);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

// JPEG through `rgb32Below` as fnDecodeJpegRgb32 takes it.
QImage fnDecode(const QByteArray &data, const TPictureFormats &formats, const TJpegLimits &limits, qint64 rgb32Below)
{
    // Without sniffing, data of another kind fails in the JPEG decoder with its own error text.
    if (formats.jpegOnly())
        return fnDecodeJpegRgb32(data, rgb32Below, limits);
    switch (fnSniff(data)) {
    case TSniffed::Jpeg:
        if (formats.jpeg)
            return fnDecodeJpegRgb32(data, rgb32Below, limits);
        // refuse never returns, so no case runs on into the next.
        refuse("Picture", "JPEG is not among the site's formats");
    case TSniffed::Png:
        if (formats.png)
            return fnReadWithQt(data, "png", "PNG", limits);
        refuse("Picture", "PNG is not among the site's formats");
    case TSniffed::Webp:
        if (formats.webp)
            return fnReadWithQt(data, "webp", "WebP", limits);
        refuse("Picture", "WebP is not among the site's formats");
    case TSniffed::Gif:
        if (formats.gif)
            return fnReadWithQt(data, "gif", "GIF", limits);
        refuse("Picture", "GIF is not among the site's formats");
    case TSniffed::Unknown:
        break;
    }
    refuse("Picture", "not a picture of a known format");
}

} // namespace

// A threshold of 0 keeps every colour JPEG at 24 bits.
QImage fnDecodePicture(const QByteArray &data, const TPictureFormats &formats, const TJpegLimits &limits)
{
    return fnDecode(data, formats, limits, 0);
}

// Grey indexed pictures, those already in 32 bits and those of kScreenFormPixels or more come back
// unchanged. The decoder's threshold excludes the same number, so both paths agree on the form.
QImage fnScreenPicture(QImage decoded)
{
    if (decoded.format() != QImage::Format_RGB888 || qint64(decoded.width()) * decoded.height() >= kScreenFormPixels)
        return decoded;
    return std::move(decoded).convertToFormat(QImage::Format_RGB32);
}

QImage fnDecodeScreenPicture(const QByteArray &data, const TPictureFormats &formats, const TJpegLimits &limits)
{
    // A colour JPEG, the common thumbnail, comes in the screen's form from its decoder.
    return fnScreenPicture(fnDecode(data, formats, limits, kScreenFormPixels));
}

// Drops only the unused fourth byte, so the colours stay exact; a picture in any other format is
// returned as it is.
QImage fnDecodedPicture(const QImage &picture)
{
    return picture.format() == QImage::Format_RGB32 ? picture.convertToFormat(QImage::Format_RGB888) : picture;
}
