/*
 * Decodes downloaded picture bytes and converts between the decoded 24-bit form and the 32-bit
 * form used for the screen. The format is told from the leading bytes, then JPEG goes to the
 * libjpeg decoder and the others to Qt's reader, under the same kind of size limits. Small colour
 * pictures may become 32-bit for the screen, and fnDecodedPicture turns them back.
 */
#include "platform/io/PictureImage.h"

#include "core/Errors.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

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

// Checks the size the header announces before decoding any pixels and the real size afterwards.
// Only one frame is read, so an animation gives its first picture.
QImage fnReadWithQt(const QByteArray &data, const char *format, const char *name, const TJpegLimits &limits)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // Only the named format's handler is to read the data; Qt must not pick another by content.
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    // A backstop beside our own check: the reader refuses a larger bitmap itself.
    reader.setAllocationLimit(int(limits.maxPixels * 4 / (1024 * 1024) + 1));
    if (!reader.canRead())
        refuse(name, "not a readable file");
    if (!fnWithin(reader.size(), data.size(), limits))
        refuse(name, "the picture is larger than allowed");
    QImage image;
    if (!reader.read(&image) || image.isNull())
        refuse(name, reader.errorString().toStdString());
    // A frame may claim more than the header said.
    if (!fnWithin(image.size(), data.size(), limits))
        refuse(name, "the picture is larger than allowed");
    // The result has no alpha channel, so transparent parts are laid over white.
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
