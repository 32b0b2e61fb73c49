/*
 * Decodes generated, cut and altered JPEG data and checks the resulting format and pixels, the
 * error for bad input, the size and scan limits, and the memory counted for a picture. Failures
 * are compared as whole texts holding a libjpeg message number, so a refusal for the wrong reason
 * fails the test too. Many cases change only the size declared in a small file, which tests the
 * bounds without building huge pictures. The last tests cover what is allocated: a refusal under a
 * tight address-space limit, and the byte count of decoded images.
 */
#include "JpegFixtures.h"
#include "core/Errors.h"
#include "platform/io/JpegImage.h"

#include <QBuffer>
#include <gtest/gtest.h>
#include <jerror.h>
#include <jpeglib.h>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace
{

std::string jpegError(const QByteArray &data)
{
    try {
        fnDecodeJpeg(data);
    } catch (const LumoraError &e) {
        // Only LumoraError is turned into text; an exception of another type escapes and fails the
        // test.
        return e.what();
    }
    return "no error";
}

std::string expected(int code)
{
    return "JPEG error #" + std::to_string(code);
}

} // namespace

struct SizeCase {
    int width;
    int height;
    bool grey;
};

// Instances are listed under Cases/JpegDecode, so the plain JpegDecode tests further down form a
// separate suite that does not use this fixture.
class JpegDecode : public testing::TestWithParam<SizeCase>
{
};

TEST_P(JpegDecode, FullSizeInItsFormat)
{
    const SizeCase &c = GetParam();
    const QImage img = fnDecodeJpeg(fnMakeJpeg(c.width, c.height, c.grey, 3));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), c.width);
    EXPECT_EQ(img.height(), c.height);
    if (c.grey) {
        EXPECT_EQ(img.format(), QImage::Format_Indexed8);
        EXPECT_EQ(img.depth(), 8);
        // Fatal, so that the loop below does not ask for colours beyond the table.
        ASSERT_EQ(img.colorCount(), 256);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(img.color(i), qRgb(i, i, i)) << i;
    } else {
        EXPECT_EQ(img.format(), QImage::Format_RGB888);
        EXPECT_EQ(img.depth(), 24);
    }
}

// Odd sizes leave partly filled 8 by 8 blocks at the edges and need row padding: 61 pixels of 3
// bytes make 183, padded to 184.
INSTANTIATE_TEST_SUITE_P(Cases, JpegDecode,
                         testing::Values(SizeCase{80, 60, false}, SizeCase{61, 97, false}, SizeCase{1, 1, false},
                                         SizeCase{80, 60, true}, SizeCase{33, 7, true}));

namespace
{

QByteArray qtJpeg(const QImage &img)
{
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPEG", 95);
    return out;
}

} // namespace

// A flat picture survives JPEG nearly unchanged: shows channel order, rows and grey levels.
TEST(JpegDecode, PixelsComeThrough)
{
    QImage colour(40, 30, QImage::Format_RGB888);
    colour.fill(QColor(200, 40, 90));
    // The last pixel of the last row is read, so a wrong width or row step is likely to show. The
    // three channels lie far apart: red and blue swapped would give 90 where 200 is expected.
    const QColor c = fnDecodeJpeg(qtJpeg(colour)).pixelColor(39, 29);
    EXPECT_NEAR(c.red(), 200, 4);
    EXPECT_NEAR(c.green(), 40, 4);
    EXPECT_NEAR(c.blue(), 90, 4);

    QImage grey(40, 30, QImage::Format_Grayscale8);
    grey.fill(170);
    const QImage g = fnDecodeJpeg(qtJpeg(grey));
    EXPECT_EQ(g.format(), QImage::Format_Indexed8);
    // pixel() looks the index up in the colour table, so this covers both the stored index and the
    // table.
    EXPECT_NEAR(qGray(g.pixel(39, 29)), 170, 3);
}

struct BadCase {
    const char *name;
    QByteArray data;
    int code;
};

class JpegBad : public testing::TestWithParam<BadCase>
{
};

TEST_P(JpegBad, GivesJpegErrorWithItsCode)
{
    const BadCase &c = GetParam();
    EXPECT_EQ(jpegError(c.data), expected(c.code)) << c.name;
}

// The first two cases fail on their opening bytes, before any header is read. The cut at 120 bytes
// keeps the start marker but no picture data, and the last case is a whole file whose declared
// width is zero.
INSTANTIATE_TEST_SUITE_P(Cases, JpegBad,
                         testing::Values(BadCase{"html page", "<html><body>Not found</body></html>", JERR_NO_SOI},
                                         BadCase{"gif", "GIF89a\x01\x00\x01\x00\x80\x00\x00", JERR_NO_SOI},
                                         BadCase{"empty", "", JERR_INPUT_EMPTY},
                                         BadCase{"cut inside the headers", fnMakeJpeg(40, 30).left(120), JERR_NO_IMAGE},
                                         BadCase{"zero width", fnJpegWithDeclaredSize(fnMakeJpeg(40, 30), 0, 30),
                                                 JERR_EMPTY_IMAGE}));

TEST(JpegDecode, FileCutInsideThePictureDataIsPadded)
{
    const QByteArray whole = fnMakeJpeg(64, 64, false, 1);
    // Here the headers survive, so the picture comes back at full size instead of failing as a cut
    // inside the headers does. What fills the lost part is not checked.
    const QImage img = fnDecodeJpeg(whole.left(whole.size() * 2 / 3));
    EXPECT_EQ(img.size(), QSize(64, 64));
    EXPECT_EQ(img.format(), QImage::Format_RGB888);
}

TEST(JpegDecode, SizeAboveTheBoundIsRefused)
{
    // 90 million pixels in colour would need about 270 million bytes, and the grey one below about
    // 300 million at one byte each. Both claims come from files of 16 by 16 pixels.
    const QByteArray big = fnJpegWithDeclaredSize(fnMakeJpeg(16, 16), 10000, 9000);
    EXPECT_EQ(jpegError(big), expected(JERR_IMAGE_TOO_BIG));
    const QByteArray grey = fnMakeJpeg(16, 16, true);
    EXPECT_EQ(jpegError(fnJpegWithDeclaredSize(grey, 20000, 15000)), expected(JERR_IMAGE_TOO_BIG));
}

struct LimitCase {
    const char *name;
    QByteArray data;
    TJpegLimits limits;
    int code; // -1: decodes
};

// GoogleTest finds this by argument type, so it must stay in the namespace of LimitCase. Without
// it, the parameter would be printed as raw bytes.
void PrintTo(const LimitCase &c, std::ostream *os)
{
    *os << c.name;
}

class JpegLimits : public testing::TestWithParam<LimitCase>
{
};

TEST_P(JpegLimits, RefusesWhatLiesBeyondThem)
{
    const LimitCase &c = GetParam();
    std::string error = "no error";
    try {
        const QImage image = fnDecodeJpeg(c.data, c.limits);
        EXPECT_FALSE(image.isNull());
    } catch (const LumoraError &e) {
        error = e.what();
    }
    // A negative code means that the text must still be its initial value, that is, nothing was
    // thrown.
    EXPECT_EQ(error, c.code < 0 ? std::string("no error") : expected(c.code));
}

namespace
{

TJpegLimits fnPixelLimit(qint64 pixels)
{
    TJpegLimits limits;
    // The other limits keep their defaults, so only the pixel count can differ between the cases
    // using this.
    limits.maxPixels = pixels;
    return limits;
}

} // namespace

// Limits are inclusive: 100 by 100 is exactly 10000 pixels and decodes, 101 by 100 makes 10100 and
// is refused, and 300 scans pass where 301 fail. The 5000 by 8 cases hold only 40000 pixels, far
// fewer than the accepted 800 by 600, so their pixel count is not what refuses them.
INSTANTIATE_TEST_SUITE_P(
    Cases, JpegLimits,
    testing::Values(LimitCase{"a real picture", fnMakeJpeg(800, 600, false, 4), TJpegLimits(), -1},
                    LimitCase{"wider than a thumbnail can be", fnJpegWithDeclaredSize(fnMakeJpeg(16, 16), 5000, 8),
                              TJpegLimits(), JERR_IMAGE_TOO_BIG},
                    LimitCase{"taller than a thumbnail can be", fnJpegWithDeclaredSize(fnMakeJpeg(16, 16), 8, 5000),
                              TJpegLimits(), JERR_IMAGE_TOO_BIG},
                    LimitCase{"at the pixel limit", fnMakeJpeg(100, 100), fnPixelLimit(10000), -1},
                    LimitCase{"above the pixel limit", fnMakeJpeg(101, 100), fnPixelLimit(10000), JERR_IMAGE_TOO_BIG},
                    // 681 bytes cannot carry a million pixels.
                    LimitCase{"a size its bytes cannot carry", fnJpegWithDeclaredSize(fnMakeJpeg(16, 16), 1000, 1000),
                              TJpegLimits(), JERR_IMAGE_TOO_BIG},
                    LimitCase{"a flat picture of its size", fnJpegWithScans(1000, 1000, 10), TJpegLimits(), -1},
                    LimitCase{"scans up to the limit", fnJpegWithScans(64, 64, 300), TJpegLimits(), -1},
                    LimitCase{"more scans than the limit", fnJpegWithScans(64, 64, 301), TJpegLimits(),
                              JERR_BAD_PROGRESSION}));

namespace
{

long long vmBytes()
{
    // The first number in this Linux file is the total program size in pages, counted here as 4096
    // bytes each. It stays zero if the file cannot be read.
    std::ifstream statm("/proc/self/statm");
    long long pages = 0;
    statm >> pages;
    return pages * 4096;
}

} // namespace

// Under an address-space limit well below the declared bitmap, the refusal must come from
// the bound, not from a failed allocation (which would abort or report out of memory).
TEST(JpegDecodeDeathTest, AbsurdSizeAllocatesNothingLarge)
{
    // This style starts the test program afresh for the child instead of continuing from a plain
    // fork, so the code before EXPECT_EXIT runs there again.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const QByteArray huge = fnJpegWithDeclaredSize(fnMakeJpeg(16, 16), 65500, 65500);
    // The limit is set in the child only, since a lowered hard limit would otherwise hold for the
    // tests that follow. The declared bitmap needs about 12.9 billion bytes against 64 MiB of
    // headroom. A different error exits with 1, and an abort is no normal exit, so both fail.
    EXPECT_EXIT(
        {
            rlimit lim{};
            lim.rlim_cur = lim.rlim_max = rlim_t(vmBytes() + 64LL * 1024 * 1024);
            setrlimit(RLIMIT_AS, &lim);
            std::exit(jpegError(huge) == expected(JERR_IMAGE_TOO_BIG) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// What a picture holds is what its budget counts: rows with their padding, its colour
// table, and the whole pages a large one takes.
TEST(JpegDecode, HeldBytesCountPaddingTablesAndPages)
{
    const QImage grey = fnDecodeJpeg(fnMakeJpeg(10, 10, true));
    EXPECT_EQ(grey.bytesPerLine(), 12); // rows padded to 4 bytes
    // 120 bytes of rows, 1024 of colour table and a fixed 256 make 1400; a picture this small is
    // not rounded to pages.
    EXPECT_EQ(fnHeldBytes(grey), 12 * 10 + 256 * 4 + 256);

    const QImage odd = fnDecodeJpeg(fnMakeJpeg(1001, 301, false, 0, 10));
    ASSERT_EQ(odd.bytesPerLine(), 3004);
    // 904204 bytes of rows take 221 pages, or 905216 bytes, and the fixed 256 is added after the
    // rounding.
    EXPECT_EQ(fnHeldBytes(odd), (3004 * 301 + 4095) / 4096 * 4096 + 256);

    const QImage large = fnDecodeJpeg(fnMakeJpeg(2048, 1024, false, 0, 10));
    // The rows fill exactly 1536 pages, so rounding must not add another one.
    EXPECT_EQ(fnHeldBytes(large), 2048 * 3 * 1024 + 256);
}
