/*
 * Encodes pictures with fnPictureBytes, reads them back with Qt and compares the pixels: exactly
 * for the lossless formats, by mean difference where a format loses something. Two kinds of
 * picture run through it, 24-bit colour and 8-bit grey, since the writers meet both.
 * prWritePictureFile must put the same bytes on disk and throw a LumoraError when it cannot.
 */
#include "core/Errors.h"
#include "platform/io/BmpFile.h"
#include "platform/io/PictureFile.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Red depends on x alone and green on y alone, without repeats at the sizes used, so each pixel
// has its own colour: 61 x 40 gives 2440, far more than a GIF palette holds.
QImage fnColourPicture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 5) % 256, (y * 7) % 256, (x * y) % 256));
    return image;
}

// Entry i of the table is the grey i, so an index is also the brightness. With at most 256 colours
// this picture survives GIF exactly.
QImage fnGreyPicture(int w, int h)
{
    QImage image(w, h, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table.append(qRgb(i, i, i));
    image.setColorTable(table);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.scanLine(y)[x] = uchar((x * 3 + y * 11) % 256);
    return image;
}

// QImage's comparison takes the pixel format into account, and a reader may choose another one
// than was written. Bringing both sides to RGB888 leaves just the colours to compare.
QImage fnRgb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGB888);
}

// Mean difference of the channels, over all pixels.
double fnMeanDifference(const QImage &a, const QImage &b)
{
    // Reads b at the coordinates of a, so both must have the same size.
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

// A gentle gradient without edges, which JPEG keeps closely; a busy picture would drift too far
// for a tight bound to say anything about the quality.
QImage fnSmoothPicture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 128));
    return image;
}

struct LosslessCase {
    const char *format;
    const char *magic;
};

} // namespace

TEST(PictureFile, LosslessFormatsKeepTheExactPixels)
{
    const LosslessCase cases[] = {{"png", "\x89PNG"}, {"tiff", "II*"}, {"gif", "GIF8"}};
    for (const QImage &picture : {fnColourPicture(61, 40), fnGreyPicture(50, 33)}) {
        for (const LosslessCase &c : cases) {
            // GIF holds 256 colours: the colour picture has more.
            const bool exact = QByteArray(c.format) != "gif" || picture.format() == QImage::Format_Indexed8;
            const QByteArray bytes = fnPictureBytes(picture, c.format);
            EXPECT_TRUE(bytes.startsWith(c.magic)) << c.format;
            QImage read;
            ASSERT_TRUE(read.loadFromData(bytes, c.format)) << c.format;
            EXPECT_EQ(read.size(), picture.size()) << c.format;
            if (exact)
                EXPECT_EQ(fnRgb(read), fnRgb(picture)) << c.format;
            else
                EXPECT_LE(fnMeanDifference(fnRgb(read), fnRgb(picture)), 16.0) << c.format;
        }
    }
}

TEST(PictureFile, JpegAtQuality95)
{
    const QImage picture = fnSmoothPicture(64, 48);
    const QByteArray bytes = fnPictureBytes(picture, "jpeg");
    ASSERT_TRUE(bytes.startsWith("\xFF\xD8\xFF"));
    QImage read;
    ASSERT_TRUE(read.loadFromData(bytes, "jpeg"));
    EXPECT_EQ(read.size(), picture.size());
    // A lower quality would drift further from the picture and make a smaller file.
    EXPECT_LE(fnMeanDifference(fnRgb(read), picture), 2.0);
    QByteArray low;
    {
        // Writes the same picture at 75 for comparison. The block closes the buffer before the
        // size of its bytes is read.
        QImage copy = picture;
        QBuffer buffer(&low);
        buffer.open(QIODevice::WriteOnly);
        copy.save(&buffer, "jpeg", 75);
    }
    EXPECT_GT(bytes.size(), low.size());
}

TEST(PictureFile, BmpIsTheBmpWritersBytes)
{
    // The grey picture is included because an 8-bit file also carries a colour table.
    for (const QImage &picture : {fnColourPicture(61, 40), fnGreyPicture(50, 33)})
        EXPECT_EQ(fnPictureBytes(picture, "bmp"), fnBmpBytes(picture));
}

TEST(PictureFile, WrittenIntoTheFileAndAFailureThrows)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage picture = fnColourPicture(30, 20);
    const QString name = dir.filePath(QStringLiteral("x.png"));
    prWritePictureFile(picture, name, "png");
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), fnPictureBytes(picture, "png"));
    // The folders do not exist, so the file cannot be opened; the caller must learn of it by the
    // exception.
    EXPECT_THROW(prWritePictureFile(picture, dir.filePath(QStringLiteral("no/such/folder/x.png")), "png"), LumoraError);
}
