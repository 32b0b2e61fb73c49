#include "platform/io/SourcePicture.h"

#include <QBuffer>
#include <QImageReader>
#include <mutex>

namespace
{

// Qt's own cap on one picture's memory lies below what the pixel limit allows at four
// bytes a pixel.
void prAllowLargePictures()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // 400,000,000 bytes come to 381 whole MiB, and 16 more make the cap 397.
        const qint64 needMiB = 100'000'000LL * 4 / (1024 * 1024) + 16;
        if (QImageReader::allocationLimit() < needMiB)
            QImageReader::setAllocationLimit(int(needMiB));
    });
}

TSourcePicture fnHead(QImageReader &reader, qint64 maxPixels)
{
    TSourcePicture result;
    reader.setDecideFormatFromContent(true);
    result.format = reader.format();
    if (result.format.isEmpty() || !reader.canRead()) {
        result.fault = TSourceFault::Format;
        return result;
    }
    result.size = reader.size();
    if (!result.size.isValid() || result.size.isEmpty()) {
        result.fault = TSourceFault::Format;
        return result;
    }
    // One side is widened before multiplying, as 50000 by 50000 would overflow an int. The size
    // stays filled in beside the fault.
    if (qint64(result.size.width()) * result.size.height() > maxPixels)
        result.fault = TSourceFault::Pixels;
    return result;
}

} // namespace

TSourcePicture fnReadSourceHead(const QByteArray &file, qint64 maxPixels)
{
    prAllowLargePictures();
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return fnHead(reader, maxPixels);
}

TSourcePicture fnDecodeSource(const QByteArray &file, qint64 maxPixels, QSize bound)
{
    prAllowLargePictures();
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    TSourcePicture result = fnHead(reader, maxPixels);
    if (result.fault != TSourceFault::None)
        return result;
    // A 4000x3000 picture bound to 1000x1000 is read at 1000x750. For 5000x1 in 100x100 the height
    // rounds to 0, so it is raised to 1.
    if (bound.isValid() && !bound.isEmpty() &&
        (result.size.width() > bound.width() || result.size.height() > bound.height()))
        reader.setScaledSize(result.size.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    result.image = reader.read();
    if (result.image.isNull())
        result.fault = TSourceFault::Broken;
    return result;
}
