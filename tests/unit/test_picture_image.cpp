/*
 * Decodes pictures of several formats through fnDecodePicture and checks three things: good files
 * become 24-bit images, bad or oversized ones are refused with a message naming the format, and
 * the form kept for the screen turns back into the decoded one. The inputs are made in memory, by
 * Qt's writers, by the JPEG fixtures or byte by byte where no writer would produce such a file.
 * The hand-made PNG and GIF files declare a small picture and carry far more data, so that the
 * bound on inflating is tested as well as the bound on size.
 */
#include "JpegFixtures.h"
#include "core/Errors.h"
#include "platform/io/PictureFile.h"
#include "platform/io/PictureImage.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <zlib.h>

namespace
{

// A writer that fails, say for want of a format plugin, is reported here with its reason, not
// later as a puzzling decoding error.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format << " " << writer.errorString().toStdString();
    return bytes;
}

// The last parameter matters for transparent colours: the default form has no alpha, so a
// see-through fill needs ARGB32.
QByteArray solid(int w, int h, QColor colour, const char *format, QImage::Format f = QImage::Format_RGB32)
{
    QImage image(w, h, f);
    image.fill(colour);
    return encoded(image, format);
}

// Two frames of one pixel: red, then blue.
QByteArray twoFrameGif()
{
    // The lengths are given because the bytes contain zeros, at which a plain C string would end.
    // The same holds for the other binary literals here.
    QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
    gif += QByteArray("\xFF\x00\x00\x00\x00\xFF", 6);
    // Both frames share this descriptor and differ in their image data, which picks the palette's
    // first colour and then its second.
    const QByteArray descriptor(",\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    gif += descriptor + QByteArray("\x02\x02\x44\x01\x00", 5);
    gif += descriptor + QByteArray("\x02\x02\x4C\x01\x00", 5);
    return gif + ";";
}

// Builds one PNG chunk: length, type, data and checksum. A wrong length or checksum would get the
// file refused for that, and the tests would no longer reach the check they are about.
QByteArray chunk(const char *type, const QByteArray &data)
{
    QByteArray c;
    // Most significant byte first. The length counts the data alone, without the four letters of
    // the type.
    for (int shift : {24, 16, 8, 0})
        c += char((data.size() >> shift) & 0xFF);
    // The checksum covers the type together with the data, but not the length.
    const QByteArray typed = QByteArray(type) + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()));
    c += typed;
    for (int shift : {24, 16, 8, 0})
        c += char((crc >> shift) & 0xFF);
    return c;
}

// A small file whose image data inflates far beyond what its rows take: 1024 x 1024 RGB
// needs 3 MiB, its data gives `inflated` bytes of zeros.
QByteArray pngBomb(qint64 inflated)
{
    // One block of zeros is fed again and again, so even a gigabyte of input takes a megabyte of
    // memory here.
    const QByteArray zeros(1024 * 1024, '\0');
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    QByteArray out;
    char buffer[64 * 1024];
    for (qint64 left = inflated; left >= 0; left -= zeros.size()) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        z.avail_in = uInt(std::min<qint64>(left, zeros.size()));
        // The last piece has to finish the stream. For 3146752 bytes there are three full blocks
        // and then 1024 bytes with Z_FINISH; for an exact multiple the last full block finishes
        // it.
        const int flush = left <= zeros.size() ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled output buffer means that zlib may hold more, so it is called again
        // until some room is left over.
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            // Only the part written in this round is appended; avail_out is what remained free.
            out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
        if (flush == Z_FINISH)
            break;
    }
    deflateEnd(&z);
    const QByteArray header("\x00\x00\x04\x00\x00\x00\x04\x00\x08\x02\x00\x00\x00", 13);
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) + chunk("IDAT", out) + chunk("IEND", {});
}

// A 10 x 10 GIF whose image data is a megabyte of clear codes, which make no pixel.
QByteArray gifOfClearCodes()
{
    QByteArray gif("GIF89a\x0A\x00\x0A\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00", 19);
    gif += QByteArray(",\x00\x00\x00\x00\x0A\x00\x0A\x00\x00\x02", 11);
    // Code 4 (clear) in 3 bits, least significant first: eight of them in three bytes.
    QByteArray codes;
    while (codes.size() < 1024 * 1024)
        codes += QByteArray("\x24\x49\x92", 3);
    // GIF carries its data in blocks of at most 255 bytes, each after a byte with its length. The
    // codes come to 1048578 bytes, which makes 4112 full blocks and one of 18.
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        gif += char(block.size());
        gif += block;
    }
    // A block of length zero ends the image data and the semicolon ends the file, so the file is
    // complete in form and its codes are the one odd thing about it.
    return gif + QByteArray("\x00;", 2);
}

TPictureFormats all()
{
    return TPictureFormats{true, true, true, true};
}

// Returns the message so that a test can compare its beginning. If decoding succeeds the text is
// "no error", which then shows in the failed comparison; exceptions of other types are not caught
// and fail the test.
std::string error(const QByteArray &data, const TPictureFormats &formats, const TJpegLimits &limits = TJpegLimits())
{
    try {
        fnDecodePicture(data, formats, limits);
    } catch (const LumoraError &e) {
        return e.what();
    }
    return "no error";
}

} // namespace

struct GoodCase {
    const char *name;
    QByteArray data;
    QSize size;
    QRgb pixel; // at (0, 0)
};

class PictureDecodes : public testing::TestWithParam<GoodCase>
{
};

// Whatever the source format, the result is RGB888, and one corner pixel tells whether the
// channels kept their order.
TEST_P(PictureDecodes, ToA24BitImage)
{
    const GoodCase &c = GetParam();
    const QImage image = fnDecodePicture(c.data, all());
    EXPECT_EQ(image.size(), c.size) << c.name;
    EXPECT_EQ(image.format(), QImage::Format_RGB888) << c.name;
    const QColor got = image.pixelColor(0, 0);
    const QColor want = QColor::fromRgb(c.pixel);
    // WebP is lossy: a near colour is the colour.
    EXPECT_NEAR(got.red(), want.red(), 8) << c.name;
    EXPECT_NEAR(got.green(), want.green(), 8) << c.name;
    EXPECT_NEAR(got.blue(), want.blue(), 8) << c.name;
}

// A GIF gives its first frame, hence red and not blue. Transparent pixels are laid over white: the
// fill is black with zero alpha, so black here would mean that the alpha was just dropped. The
// JPEG's expected pixel comes from the JPEG decoder itself, because the fixture's exact colours do
// not survive compression.
INSTANTIATE_TEST_SUITE_P(
    Cases, PictureDecodes,
    testing::Values(GoodCase{"png", solid(30, 20, QColor(10, 200, 30), "png"), QSize(30, 20), qRgb(10, 200, 30)},
                    GoodCase{"webp", solid(16, 12, QColor(200, 40, 40), "webp"), QSize(16, 12), qRgb(200, 40, 40)},
                    GoodCase{"gif, first frame", twoFrameGif(), QSize(1, 1), qRgb(255, 0, 0)},
                    GoodCase{"transparent png over white",
                             solid(4, 4, QColor(0, 0, 0, 0), "png", QImage::Format_ARGB32), QSize(4, 4),
                             qRgb(255, 255, 255)},
                    GoodCase{"jpeg", fnMakeJpeg(40, 30), QSize(40, 30), fnDecodeJpeg(fnMakeJpeg(40, 30)).pixel(0, 0)}));

TEST(PictureImage, JpegOnlyKeepsTheJpegErrors)
{
    const QByteArray png = solid(8, 8, Qt::red, "png");
    // The default formats accept JPEG alone, so a PNG goes to the JPEG decoder and gets its
    // message. Searching backwards from position 0 can match at the start only, which makes this a
    // test for a prefix.
    EXPECT_EQ(error(png, TPictureFormats()).rfind("JPEG error #", 0), 0u) << error(png, TPictureFormats());
    std::string jpegOwn;
    try {
        fnDecodeJpeg(png);
    } catch (const LumoraError &e) {
        jpegOwn = e.what();
    }
    // Compared with the message of a direct call, so that the general entry point adds nothing of
    // its own when just JPEG is allowed.
    EXPECT_EQ(error(png, TPictureFormats()), jpegOwn);
}

struct BadCase {
    const char *name;
    QByteArray data;
    TPictureFormats formats;
    TJpegLimits limits;
    // Compared as a prefix, so a case can state as much of the message as it cares about.
    const char *error; // the start of the message
};

class PictureRefused : public testing::TestWithParam<BadCase>
{
};

TEST_P(PictureRefused, WithItsReason)
{
    const BadCase &c = GetParam();
    const std::string got = error(c.data, c.formats, c.limits);
    EXPECT_EQ(got.rfind(c.error, 0), 0u) << c.name << ": " << got;
}

// Takes away the free allowance and grants one pixel for each byte of the file. A 500 x 500
// picture then needs 250000 bytes, far more than a single colour takes in WebP.
TJpegLimits implausible()
{
    TJpegLimits l;
    l.freePixels = 0;
    l.pixelsPerByte = 1;
    return l;
}

// The first two cases meet different bounds: 2049 x 1 has few pixels but too long a side, while
// 1449 x 1449 has a modest side but 2099601 pixels. The format not listed is recognised and named,
// unlike the text that is no picture at all. The PNG declares 3 MiB of rows and carries 64 MiB.
INSTANTIATE_TEST_SUITE_P(
    Cases, PictureRefused,
    testing::Values(BadCase{"too wide", solid(2049, 1, Qt::red, "png"), all(), TJpegLimits(),
                            "PNG error: the picture is larger"},
                    BadCase{"too many pixels", solid(1449, 1449, Qt::red, "png"), all(), TJpegLimits(),
                            "PNG error: the picture is larger"},
                    BadCase{"more pixels than the file carries", solid(500, 500, Qt::red, "webp"), all(), implausible(),
                            "WebP error: the picture is larger"},
                    BadCase{"cut short", solid(64, 64, Qt::red, "png").left(60), all(), TJpegLimits(), "PNG error"},
                    BadCase{"not a picture", "<html>", all(), TJpegLimits(), "Picture error"},
                    BadCase{"format not listed", solid(8, 8, Qt::red, "webp"),
                            TPictureFormats{true, true, false, false}, TJpegLimits(), "Picture error: WebP"},
                    BadCase{"broken jpeg", fnMakeJpeg(20, 20).left(30), all(), TJpegLimits(), "JPEG error #"},
                    BadCase{"png data beyond its size", pngBomb(64LL * 1024 * 1024), all(), TJpegLimits(),
                            "PNG error: the picture's data is larger than its size"},
                    BadCase{"gif codes beyond its size", gifOfClearCodes(), all(), TJpegLimits(),
                            "GIF error: the picture's data is larger than its size"}));

// The check stops inflating at the bound: a file that would inflate to 1 GiB costs what
// its declared size does (before: 4.1 s).
TEST(PictureImage, ABombIsRefusedWithoutInflatingIt)
{
    const QByteArray bomb = pngBomb(1024LL * 1024 * 1024);
    // The clock starts after the file is made, since compressing a gigabyte of zeros takes its own
    // time and is not what is measured.
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(error(bomb, all()).rfind("PNG error: the picture's data is larger", 0), 0u);
    EXPECT_LT(t.elapsed(), 1000);
    std::printf("a %lld KiB file that inflates to 1 GiB refused in %lld ms\n", qint64(bomb.size() / 1024),
                qint64(t.elapsed()));
}

// Data that fills its rows exactly, interlaced or not, still decodes.
TEST(PictureImage, DataThatFitsItsSizeDecodes)
{
    // Each of the 1024 rows has one filter byte and 1024 pixels of three bytes, 3146752 bytes in
    // all. This is the largest amount that must pass, so a bound that forgot the filter bytes
    // would refuse it.
    const QByteArray exact = pngBomb(1024 * (1 + 1024 * 3)); // the rows' own bytes
    EXPECT_EQ(fnDecodePicture(exact, all()).size(), QSize(1024, 1024));
    EXPECT_EQ(fnDecodePicture(twoFrameGif(), all()).pixel(0, 0), qRgb(255, 0, 0));
}

namespace
{

// A picture whose alpha and colours change from pixel to pixel.
QByteArray translucentPng(int w, int h)
{
    // ARGB32 keeps the colours unmultiplied by alpha, so pixels with little alpha still carry
    // their full colour into the file, and any rounding in the blending over white shows.
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba((x * 9) & 0xff, (y * 13) & 0xff, (x * y) & 0xff, (x * 17 + y * 5) & 0xff));
    return encoded(image, "png");
}

// A JPEG of Qt's writer: progressive, and at this quality with other sampling than
// libjpeg's defaults.
QByteArray qtJpeg(int w, int h, bool progressive)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 11) & 0xff, (y * 3) & 0xff, (x ^ y) & 0xff));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image));
    return bytes;
}

// Paints on a surface a little larger than the picture, 3 pixels wider at each side and 2 at top
// and bottom. The tinted margin would show a picture drawn too large or in the wrong place.
QImage paintedOnScreen(const QImage &picture)
{
    QImage screen(picture.width() + 6, picture.height() + 4, QImage::Format_RGB32);
    screen.fill(QColor(230, 240, 250));
    // The painter is a temporary and ends with this statement, so the painting is finished before
    // the surface is returned.
    QPainter(&screen).drawImage(3, 2, picture);
    return screen;
}

} // namespace

struct FormCase {
    const char *name;
    QByteArray data;
    QImage::Format kept; // the form the window gets it in
};

// Names the case in the output; the data and the image format would say little there.
void PrintTo(const FormCase &c, std::ostream *os)
{
    *os << c.name;
}

class ScreenForm : public testing::TestWithParam<FormCase>
{
};

// What the decoding threads hand over paints as the decoded picture, and is what the
// screen's surface takes as it is; saves, the clipboard and a drag get the decoded picture
// back exactly, so every file written is the same as when the decoded form was kept.
TEST_P(ScreenForm, KeptForTheScreenAndWrittenAsDecoded)
{
    const FormCase &c = GetParam();
    // The plain decoding is the reference against which the kept form and the way back are
    // measured.
    const QImage decoded = fnDecodePicture(c.data, all());
    const QImage kept = fnDecodeScreenPicture(c.data, all());
    EXPECT_EQ(kept.format(), c.kept) << c.name;
    // There are two ways to the kept form, decoding straight into it and converting a decoded
    // picture, and they must agree in every pixel.
    EXPECT_EQ(fnScreenPicture(decoded), kept) << c.name;
    EXPECT_EQ(paintedOnScreen(kept), paintedOnScreen(decoded)) << c.name;
    // The unused byte of 32-bit RGB is 0xff, as painting on a surface with alpha takes it.
    if (kept.format() == QImage::Format_RGB32) {
        for (int y = 0; y < kept.height(); ++y) {
            const QRgb *row = reinterpret_cast<const QRgb *>(kept.constScanLine(y));
            for (int x = 0; x < kept.width(); ++x)
                ASSERT_EQ(qAlpha(row[x]), 255) << c.name << " at " << x << "," << y;
        }
    }
    // The way back must restore the format as well as the pixels, because the writers choose the
    // file's layout by the format they are given.
    const QImage back = fnDecodedPicture(kept);
    EXPECT_EQ(back.format(), decoded.format()) << c.name;
    EXPECT_EQ(back, decoded) << c.name;
    // Compares the files byte by byte, not their pixels, so a picture encoded from another form
    // would be noticed even if it looked the same.
    for (const char *format : {"bmp", "png", "tiff", "jpeg", "gif"})
        EXPECT_EQ(fnPictureBytes(kept, format), fnPictureBytes(decoded, format)) << c.name << " as " << format;
}

// The form depends on the number of pixels: 511 x 512 is 261632 and becomes 32-bit, 512 x 512 is
// 262144 and stays 24-bit. The 700 x 400 picture, with one side below 512, stays 24-bit too, as it
// has 280000 pixels. A grey JPEG keeps its 8 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenForm,
    testing::Values(FormCase{"colour jpeg", fnMakeJpeg(150, 113, false, 3), QImage::Format_RGB32},
                    FormCase{"progressive jpeg", qtJpeg(97, 61, true), QImage::Format_RGB32},
                    FormCase{"jpeg of another sampling", qtJpeg(33, 17, false), QImage::Format_RGB32},
                    FormCase{"grey jpeg stays 8-bit", fnMakeJpeg(120, 90, true, 2), QImage::Format_Indexed8},
                    FormCase{"png with transparency, over white", translucentPng(47, 31), QImage::Format_RGB32},
                    FormCase{"webp", solid(16, 12, QColor(200, 40, 40), "webp"), QImage::Format_RGB32},
                    FormCase{"gif", twoFrameGif(), QImage::Format_RGB32},
                    FormCase{"just below the large ones", fnMakeJpeg(511, 512, false, 4), QImage::Format_RGB32},
                    FormCase{"large jpeg stays 24-bit", fnMakeJpeg(512, 512, false, 5), QImage::Format_RGB888},
                    FormCase{"large png stays 24-bit", translucentPng(700, 400), QImage::Format_RGB888}));
