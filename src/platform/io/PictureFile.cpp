/*
 * Encodes a picture in a chosen image format and writes the result to a file. The picture is first
 * brought to its decoded form, then handed by format name to the BMP writer, to giflib or to Qt's
 * image writer. The whole encoding is built in memory before the target is opened, so a picture
 * that cannot be encoded throws LumoraError without touching the file.
 */
#include "platform/io/PictureFile.h"

#include "core/Errors.h"
#include "platform/io/BmpFile.h"
#include "platform/io/PictureImage.h"
#include "platform/io/TargetFile.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QImageWriter>

#include <gif_lib.h>

#include <memory>
#include <vector>

namespace
{

// giflib hands over its output in pieces; UserData is the byte array given to EGifOpen. Returning
// the full size reports the piece as written.
int fnGifAppend(GifFileType *gif, const GifByteType *data, int size)
{
    static_cast<QByteArray *>(gif->UserData)->append(reinterpret_cast<const char *>(data), size);
    return size;
}

// Tries the picture's own colours first, numbering them in order of appearance, and reduces them
// only when they are too many.
QByteArray fnGifBytes(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB888);
    const int w = image.width();
    const int h = image.height();
    std::vector<GifByteType> indices(size_t(w) * size_t(h));
    std::vector<GifColorType> colours;
    QHash<QRgb, int> seen;
    bool exact = true;
    for (int y = 0; y < h && exact; ++y) {
        // Rows of a 24-bit image are padded to four bytes, so each is fetched anew, while the
        // indices are packed w to a row.
        const uchar *line = image.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const QRgb c = qRgb(line[3 * x], line[3 * x + 1], line[3 * x + 2]);
            auto found = seen.find(c);
            if (found == seen.end()) {
                // The 257th distinct colour ends both loops; the indices filled so far are
                // overwritten by the reduction below.
                if (seen.size() == 256) {
                    exact = false;
                    break;
                }
                found = seen.insert(c, int(colours.size()));
                colours.push_back({GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))});
            }
            indices[size_t(y) * size_t(w) + size_t(x)] = GifByteType(*found);
        }
    }
    int mapSize = 256;
    if (!exact) {
        // The quantizer takes each channel as a plane of its own.
        std::vector<GifByteType> r(indices.size()), g(indices.size()), b(indices.size());
        for (int y = 0; y < h; ++y) {
            const uchar *line = image.constScanLine(y);
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                r[i] = line[3 * x];
                g[i] = line[3 * x + 1];
                b[i] = line[3 * x + 2];
            }
        }
        colours.assign(256, GifColorType{0, 0, 0});
        if (GifQuantizeBuffer(unsigned(w), unsigned(h), &mapSize, r.data(), g.data(), b.data(), indices.data(),
                              colours.data()) != GIF_OK)
            throw LumoraError("the picture's colours could not be reduced for GIF");
    }
    // A colour map holds a power of two of entries.
    int entries = 2;
    // Five colours give 8 entries, one gives 2, and 256 stay 256. The black padding is used by no
    // pixel.
    while (entries < int(colours.size()))
        entries *= 2;
    colours.resize(size_t(entries), GifColorType{0, 0, 0});
    const std::unique_ptr<ColorMapObject, void (*)(ColorMapObject *)> map(GifMakeMapObject(entries, colours.data()),
                                                                          GifFreeMapObject);
    if (!map)
        throw LumoraError("out of memory for the GIF colour map");

    QByteArray out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, fnGifAppend, &error);
    if (!gif)
        throw LumoraError(GifErrorString(error));
    // The image gets no colour map of its own, so it uses the screen's.
    bool ok = EGifPutScreenDesc(gif, w, h, 8, 0, map.get()) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < h; ++y)
        ok = EGifPutLine(gif, indices.data() + size_t(y) * size_t(w), w) == GIF_OK;
    // The error must be read before the close, which frees gif.
    if (!ok)
        error = gif->Error;
    // Closed after a failure too, to free it, but then without a place for a new error, so the
    // first one is reported.
    if (EGifCloseFile(gif, ok ? &error : nullptr) != GIF_OK)
        ok = false;
    if (!ok)
        throw LumoraError(GifErrorString(error));
    return out;
}

} // namespace

QByteArray fnPictureBytes(const QImage &shown, const QByteArray &format)
{
    // The file is the decoded picture's whatever form it is kept in, also should a writer
    // of another Qt treat 32 bits otherwise than 24.
    const QImage picture = fnDecodedPicture(shown);
    if (format == "bmp")
        return fnBmpBytes(picture);
    if (format == "gif")
        return fnGifBytes(picture);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (format == "jpeg")
        writer.setQuality(95);
    if (!writer.write(picture))
        throw LumoraError(writer.errorString().toStdString());
    return bytes;
}

void prWritePictureFile(const QImage &picture, const QString &fileName, const QByteArray &format)
{
    const QByteArray bytes = fnPictureBytes(picture, format);
    TTargetFile file(fileName);
    if (!file.open())
        throw LumoraError(file.errorString().toStdString());
    // A short write counts as a failure, and nothing is committed then.
    if (file.device().write(bytes) != bytes.size() || !file.commit())
        throw LumoraError(file.errorString().toStdString());
}
