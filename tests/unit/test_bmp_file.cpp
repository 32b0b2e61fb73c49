/*
 * Checks the BMP writer at two levels: the exact bytes of header, colour table and rows, and the
 * picture that Qt's own reader gets back from them. Two small pictures made in code, one 24-bit
 * and one 8-bit grey, serve as input, with widths that force row padding. The last tests write to
 * disk, over a longer file and into a folder that does not exist.
 */
#include "core/Errors.h"
#include "platform/io/BmpFile.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

quint32 u32(const QByteArray &b, int at)
{
    // BMP numbers have their lowest byte first. The step through uchar keeps a byte of 0x80 or
    // more from being sign-extended over the higher ones.
    return quint32(uchar(b[at])) | quint32(uchar(b[at + 1])) << 8 | quint32(uchar(b[at + 2])) << 16 |
           quint32(uchar(b[at + 3])) << 24;
}

quint16 u16(const QByteArray &b, int at)
{
    return quint16(uchar(b[at]) | uchar(b[at + 1]) << 8);
}

// 3 pixels wide, so a 24-bit row of 9 bytes needs 3 bytes of padding.
QImage colourPicture()
{
    QImage image(3, 2, QImage::Format_RGB888);
    const QRgb pixels[2][3] = {{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)},
                               {qRgb(10, 20, 30), qRgb(200, 100, 50), qRgb(1, 2, 3)}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            image.setPixel(x, y, pixels[y][x]);
    return image;
}

// As the JPEG decoder gives a greyscale picture: 8 bits per pixel, grey table.
QImage greyPicture()
{
    QImage image(5, 3, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table.append(qRgb(i, i, i));
    image.setColorTable(table);
    // Row y holds 60y + 7x, so the values run from 0 to 148 and no two pixels are alike; a swapped
    // row or column would show.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image.scanLine(y)[x] = uchar(y * 60 + x * 7);
    return image;
}

QImage readBack(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, "bmp");
    return reader.read();
}

void expectSamePixels(const QImage &read, const QImage &original)
{
    // An ASSERT returns from this helper only: a null or wrongly sized picture skips the pixel
    // loop, but the calling test goes on.
    ASSERT_FALSE(read.isNull());
    ASSERT_EQ(read.size(), original.size());
    for (int y = 0; y < original.height(); ++y)
        for (int x = 0; x < original.width(); ++x)
            EXPECT_EQ(read.pixel(x, y), original.pixel(x, y)) << x << "," << y;
}

} // namespace

TEST(BmpFile, ColourPictureHeadersAndRows)
{
    const QImage picture = colourPicture();
    const QByteArray b = fnBmpBytes(picture);
    // Two headers of 14 and 40 bytes, then two rows of 9 bytes padded to 12: 78 in all.
    ASSERT_EQ(b.size(), 14 + 40 + 2 * 12);
    EXPECT_EQ(b.left(2), QByteArray("BM"));
    EXPECT_EQ(u32(b, 2), quint32(b.size()));
    EXPECT_EQ(u32(b, 10), 54u);
    EXPECT_EQ(u32(b, 14), 40u);
    EXPECT_EQ(qint32(u32(b, 18)), 3);
    EXPECT_EQ(qint32(u32(b, 22)), 2); // positive: bottom-up
    EXPECT_EQ(u16(b, 26), 1);
    EXPECT_EQ(u16(b, 28), 24);
    EXPECT_EQ(u32(b, 30), 0u);
    EXPECT_EQ(u32(b, 34), 24u);
    // The first row in the file is the picture's bottom row, blue-green-red, then padding.
    EXPECT_EQ(b.mid(54, 12), QByteArray::fromHex("1e140a"
                                                 "3264c8"
                                                 "030201"
                                                 "000000"));
    // The top row comes last: red, green and blue, with red stored as 0000ff because the blue byte
    // goes first.
    EXPECT_EQ(b.mid(66, 12), QByteArray::fromHex("0000ff"
                                                 "00ff00"
                                                 "ff0000"
                                                 "000000"));
    expectSamePixels(readBack(b), picture);
}

TEST(BmpFile, GreyPictureKeepsEightBitsAndGreyTable)
{
    const QImage picture = greyPicture();
    const QByteArray b = fnBmpBytes(picture);
    // The 256 table entries of 4 bytes push the pixels to 1078; three rows of 5 bytes padded to 8
    // bring the file to 1102.
    const int offset = 14 + 40 + 256 * 4;
    ASSERT_EQ(b.size(), offset + 3 * 8);
    EXPECT_EQ(u32(b, 2), quint32(b.size()));
    EXPECT_EQ(u32(b, 10), quint32(offset));
    EXPECT_EQ(u16(b, 28), 8);
    EXPECT_EQ(u32(b, 46), 256u);
    for (int i : {0, 1, 128, 255})
        EXPECT_EQ(b.mid(54 + 4 * i, 4), QByteArray(3, char(i)) + QByteArray(1, '\0')) << i;
    EXPECT_EQ(b.mid(offset, 8), QByteArray::fromHex("787f868d94000000")); // bottom row: 120 + 7x
    const QImage read = readBack(b);
    EXPECT_EQ(read.format(), QImage::Format_Indexed8);
    expectSamePixels(read, picture);
}

TEST(BmpFile, BmpUnderPngNameReplacingLongerFile)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("picture.png"));
    {
        // 5000 bytes against the new picture's 78: if the old file were not cut, its tail would
        // break the byte comparison. The inner block closes it before the writer opens the same
        // name.
        QFile old(name);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(5000, 'x'));
    }
    prWriteBmpFile(colourPicture(), name);
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes, fnBmpBytes(colourPicture()));
    QImageReader reader(name);
    // Makes the reader go by the file's first bytes and not by its .png suffix.
    reader.setDecideFormatFromContent(true);
    EXPECT_EQ(reader.format(), QByteArray("bmp"));
    const QImage read = reader.read();
    expectSamePixels(read, colourPicture());
}

TEST(BmpFile, UncreatableFileThrows)
{
    QTemporaryDir dir;
    EXPECT_THROW(prWriteBmpFile(greyPicture(), dir.filePath(QStringLiteral("no/such/dir/x.bmp"))), LumoraError);
}
