/*
 * Checks how encoded pictures are identified, limited and decoded, by giving the same bytes in
 * memory to fnReadSourceHead and fnDecodeSource. Readable pictures are mostly drawn by halves()
 * and packed by encoded(); pngClaiming() builds a PNG that can claim a huge size without the
 * memory for it. The first test walks a table of good and bad input, and the other two pin down
 * the pixel limit and the bounded decode.
 */
#include "JpegFixtures.h"
#include "platform/io/SourcePicture.h"

#include <QBuffer>
#include <QtEndian>
#include <gtest/gtest.h>

namespace
{

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

// Left half red, right half blue.
QImage halves(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    return image;
}

// Bitwise CRC-32 as PNG uses it, lowest bit first. Subtracting the low bit from zero gives a mask
// of all ones or all zeros, so the polynomial is mixed in just when that bit was set.
quint32 fnCrc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims any size, with one idle data chunk: its pixels are never there.
QByteArray pngClaiming(quint32 w, quint32 h)
{
    // The length counts the data alone, while the checksum covers type and data but not the
    // length.
    auto chunk = [](const QByteArray &type, const QByteArray &data) {
        QByteArray c(4, 0);
        qToBigEndian<quint32>(quint32(data.size()), c.data());
        c += type + data;
        QByteArray crc(4, 0);
        const QByteArray covered = type + data;
        qToBigEndian<quint32>(fnCrc32(covered), crc.data());
        return c + crc;
    };
    QByteArray ihdr(13, 0);
    qToBigEndian<quint32>(w, ihdr.data());
    qToBigEndian<quint32>(h, ihdr.data() + 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 2; // RGB
    // The checksums are right, so the header can be believed; sixteen 'z' bytes are no zlib
    // stream, so decoding has to fail.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", QByteArray(16, 'z')) +
           chunk("IEND", QByteArray());
}

struct TCase {
    const char *name;
    QByteArray file;
    TSourceFault fault;
    QSize size;
    QByteArray format;
};

constexpr qint64 kMaxPixels = 100'000'000;

} // namespace

TEST(SourcePicture, ReadsWhatQtReadsAndRefusesTheRestBeforeDecoding)
{
    const QByteArray png = encoded(halves(64, 40), "PNG");
    // The GIF literal holds zero bytes, so its length is passed explicitly; otherwise it would end
    // at the first one.
    const TCase cases[] = {
        {"jpeg", fnMakeJpeg(120, 90), TSourceFault::None, {120, 90}, "jpeg"},
        {"png", png, TSourceFault::None, {64, 40}, "png"},
        // Qt writes no GIF: the smallest one there is, white.
        {"gif",
         QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00"
                    "\x00\x02\x02\x44\x01\x00;",
                    35),
         TSourceFault::None,
         {1, 1},
         "gif"},
        {"bmp", encoded(halves(30, 20), "BMP"), TSourceFault::None, {30, 20}, "bmp"},
        {"webp", encoded(halves(30, 20), "WEBP"), TSourceFault::None, {30, 20}, "webp"},
        {"too many pixels", pngClaiming(20000, 5001), TSourceFault::Pixels, {20000, 5001}, "png"},
        {"jpeg claiming too many",
         fnJpegWithDeclaredSize(fnMakeJpeg(40, 30), 12000, 9000),
         TSourceFault::Pixels,
         {12000, 9000},
         "jpeg"},
        {"the pixels missing", pngClaiming(300, 200), TSourceFault::Broken, {300, 200}, "png"},
        {"a page", "<html><body>not found</body></html>", TSourceFault::Format, {}, {}},
        {"nothing", QByteArray(), TSourceFault::Format, {}, {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        const TSourcePicture head = fnReadSourceHead(c.file, kMaxPixels);
        EXPECT_TRUE(head.image.isNull());
        // Missing pixels need not show until decoding, so for Broken the fault from the head is
        // left open; size and format must still be right.
        if (c.fault != TSourceFault::Broken) {
            EXPECT_EQ(head.fault, c.fault);
        }
        EXPECT_EQ(head.size, c.size);
        EXPECT_EQ(head.format, c.format);
        const TSourcePicture decoded = fnDecodeSource(c.file, kMaxPixels);
        EXPECT_EQ(decoded.fault, c.fault);
        EXPECT_EQ(decoded.image.isNull(), c.fault != TSourceFault::None);
        if (c.fault == TSourceFault::None) {
            EXPECT_EQ(decoded.image.size(), c.size);
        }
    }
}

TEST(SourcePicture, ThePixelLimitCountsWidthTimesHeight)
{
    // Exactly 100,000,000 pixels: a limit of that number lets it through, one less refuses it.
    const QByteArray file = pngClaiming(10000, 10000);
    EXPECT_EQ(fnReadSourceHead(file, 100'000'000).fault, TSourceFault::None);
    EXPECT_EQ(fnReadSourceHead(file, 99'999'999).fault, TSourceFault::Pixels);
}

TEST(SourcePicture, DecodesNoLargerThanItsBoundAndKeepsTheRealSize)
{
    const QByteArray png = encoded(halves(400, 200), "PNG");
    const TSourcePicture fitted = fnDecodeSource(png, kMaxPixels, QSize(100, 100));
    EXPECT_EQ(fitted.size, QSize(400, 200));
    // 400x200 shrinks by four to fit 100x100, keeping its shape. The pixel reads below need this
    // size, hence the assertion that stops the test.
    ASSERT_EQ(fitted.image.size(), QSize(100, 50));
    // Column 10 comes from about column 40 and column 90 from about 360, both far from the colour
    // edge at 200, where scaling may blend.
    EXPECT_EQ(QColor(fitted.image.pixel(10, 25)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(fitted.image.pixel(90, 25)), QColor(0, 0, 255));
    // A smaller picture is never enlarged.
    EXPECT_EQ(fnDecodeSource(png, kMaxPixels, QSize(1000, 1000)).image.size(), QSize(400, 200));
}
