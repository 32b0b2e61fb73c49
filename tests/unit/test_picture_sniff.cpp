/*
 * Checks how a picture's type and size are read from the first bytes of a file. Helpers either let
 * Qt's writers encode a small picture or put headers together byte by byte, so that a single field
 * can be bent. fnPictures pairs such files with the expected answers, and most tests draw on it:
 * the files are sniffed whole, cut at successive lengths and mutated at random. Type and size are
 * judged separately throughout, because a file with a known signature and an unreadable header
 * keeps its type and reports a default QSize.
 */
#include "core/PictureSniff.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <random>

namespace
{

// Each channel follows its own pattern, so the encoders get varied content. Alpha starts at 0 in
// the first column and grows by 3 per pixel, which gives ARGB32 pictures real transparency; RGB32
// ignores it.
QImage fnPicture(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 7 % 256, y * 5 % 256, (x + y) % 256, (x * 3) % 256));
    return image;
}

// Encodes in memory with Qt's writer; a quality of -1 leaves the choice to the format's handler. A
// failure is reported with EXPECT because ASSERT needs a function returning void, so the caller
// still receives whatever was written.
QByteArray fnWritten(const QImage &image, const char *format, int quality = -1, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image)) << format << writer.errorString().toStdString();
    return bytes;
}

// Appends the highest byte first, and the cast to char keeps the low 8 bits of each shift. A value
// wider than the given count loses its upper bytes: fnBe(300, 2) is 01 2C, while fnBe(300, 1)
// would be 2C.
QByteArray fnBe(quint64 value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char(value >> (8 * i)));
    return out;
}

// The same with the lowest byte first, as GIF stores its numbers: 640 in two bytes becomes 80 02.
QByteArray fnLe(quint64 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char(value >> (8 * i)));
    return out;
}

// A JPEG segment of the given marker and content.
QByteArray fnSegment(int marker, const QByteArray &content)
{
    // A JPEG segment's length includes its own two bytes but not the marker, so "JFIF" is written
    // with length 6. Two bytes hold at most 65535, which limits the content to 65533 bytes.
    return QByteArray("\xFF") + char(marker) + fnBe(quint64(content.size() + 2), 2) + content;
}

// The file with segments put right after its start of image.
QByteArray fnJpegWith(const QByteArray &jpeg, const QByteArray &segments)
{
    // The start of image is the first two bytes, so everything from the third byte on moves back
    // by the length of the inserted segments.
    return jpeg.left(2) + segments + jpeg.mid(2);
}

// A GIF's header and logical screen, a colour table of two, and its end.
QByteArray fnGif(int width, int height, const char *version = "GIF89a")
{
    // The explicit length is needed because the literal contains zero bytes, and a plain
    // conversion would stop at the first of them.
    return QByteArray(version) + fnLe(quint64(width), 2) + fnLe(quint64(height), 2) +
           QByteArray("\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF\x3B", 10);
}

QByteArray fnBox(const char *type, const QByteArray &content)
{
    // A box's size covers its own 8-byte header, so 64 bytes of content give a size of 72. The
    // type must supply at least four characters.
    return fnBe(quint64(content.size() + 8), 4) + QByteArray(type, 4) + content;
}

QByteArray fnFullBox(const char *type, int version, int flags, const QByteArray &content)
{
    // A full box puts one version byte and three flag bytes before its content, which makes the
    // ispe box below 8 + 4 + 8 = 20 bytes long.
    return fnBox(type, char(version) + fnBe(quint64(flags), 3) + content);
}

QByteArray fnIspe(int width, int height)
{
    return fnFullBox("ispe", 0, 0, fnBe(quint64(width), 4) + fnBe(quint64(height), 4));
}

// An AVIF file's boxes as an encoder writes them: a tile's extent first, then the primary
// (grid) item's, associated through ipma; the picture data itself is left out.
QByteArray fnAvif(bool primary = true, const char *major = "avif", const QByteArray &compatible = "mif1miaf")
{
    QByteArray meta = fnFullBox("hdlr", 0, 0, QByteArray(4, 0) + "pict" + QByteArray(13, 0));
    // Names item 1 as the primary one. Without this box nothing says which item counts, and the
    // expected answer falls back to the first extent.
    if (primary)
        meta += fnFullBox("pitm", 0, 0, fnBe(1, 2));
    // Properties are numbered from 1 by their order here: 1 is the tile's extent, 2 the pixi box
    // and 3 the full extent. Reordering them would break the associations below. A reader that
    // simply took the first ispe would answer 1200 x 800 instead of 2400 x 1600.
    const QByteArray ipco = fnBox("ipco", fnIspe(1200, 800) + fnBox("pixi", QByteArray(4, 0)) + fnIspe(2400, 1600));
    // Item 2 (a tile) has property 1, item 1 (the grid) properties 2 and 3, essential bit set.
    const QByteArray ipma = fnFullBox(
        "ipma", 0, 0, fnBe(2, 4) + fnBe(2, 2) + char(1) + char(0x81) + fnBe(1, 2) + char(2) + char(0x82) + char(0x83));
    meta += fnBox("iprp", ipco + ipma);
    // The file type box holds the major brand, a minor version of 0 and then the compatible
    // brands, four characters each.
    return fnBox("ftyp", QByteArray(major, 4) + fnBe(0, 4) + compatible) + fnFullBox("meta", 0, 0, meta) +
           fnBox("mdat", QByteArray(64, 'x'));
}

// One file with the answer expected for it. An omitted size is a default QSize, (-1, -1), and
// means that no size may be reported.
struct TCase {
    const char *name;
    QByteArray bytes;
    TPictureType type;
    QSize size;
};

// Builds the well-formed files anew on each call. The order of the WebP entries matters, since a
// test below compares their chunk names as a list.
std::vector<TCase> fnPictures()
{
    const QByteArray jpeg = fnWritten(fnPicture(37, 23), "jpeg", 80);
    // A frame header's bytes inside an application segment, which only a walk by lengths
    // passes over.
    const QByteArray decoy = QByteArray("Exif\0\0", 6) + QByteArray("\xFF\xC0\x00\x11\x08\x00\x07\x00\x09", 9) +
                             QByteArray(30000, char(0xFF));
    // The decoy holds a frame header of 9 x 7, so a search for the marker bytes would give that
    // instead of 37 x 23. Its 30000 filler bytes also put the true header far into the file.
    return {
        {"JPEG", jpeg, TPictureType::Jpeg, {37, 23}},
        {"grey JPEG",
         fnWritten(fnPicture(5, 300).convertToFormat(QImage::Format_Grayscale8), "jpeg"),
         TPictureType::Jpeg,
         {5, 300}},
        {"progressive JPEG", fnWritten(fnPicture(64, 48), "jpeg", 70, true), TPictureType::Jpeg, {64, 48}},
        {"JPEG with a decoy in its APP1", fnJpegWith(jpeg, fnSegment(0xE1, decoy)), TPictureType::Jpeg, {37, 23}},
        {"JPEG with fill bytes between segments",
         fnJpegWith(jpeg, QByteArray("\xFF\xFF\xFF") + fnSegment(0xE0, "JFIF")),
         TPictureType::Jpeg,
         {37, 23}},
        {"PNG", fnWritten(fnPicture(300, 7), "png"), TPictureType::Png, {300, 7}},
        {"PNG with alpha", fnWritten(fnPicture(3, 2, QImage::Format_ARGB32), "png"), TPictureType::Png, {3, 2}},
        {"lossy WebP (VP8)", fnWritten(fnPicture(33, 17), "webp", 80), TPictureType::Webp, {33, 17}},
        {"lossless WebP (VP8L)", fnWritten(fnPicture(33, 17), "webp", 100), TPictureType::Webp, {33, 17}},
        {"lossy WebP with alpha (VP8X)",
         fnWritten(fnPicture(40, 30, QImage::Format_ARGB32), "webp", 80),
         TPictureType::Webp,
         {40, 30}},
        {"GIF89a", fnGif(640, 480), TPictureType::Gif, {640, 480}},
        {"GIF87a", fnGif(1, 65535, "GIF87a"), TPictureType::Gif, {1, 65535}},
        {"AVIF, the primary item's extent", fnAvif(), TPictureType::Avif, {2400, 1600}},
        {"AVIF without a primary item: the first extent", fnAvif(false), TPictureType::Avif, {1200, 800}},
        {"AVIF by a compatible brand", fnAvif(true, "mif1", "miafavif"), TPictureType::Avif, {2400, 1600}},
    };
}

} // namespace

TEST(PictureSniff, RealFilesGiveTheirTypeAndSize)
{
    for (const auto &c : fnPictures()) {
        const TSniffedPicture sniffed = fnSniffPicture(c.bytes);
        EXPECT_EQ(sniffed.type, c.type) << c.name;
        EXPECT_EQ(sniffed.size, c.size) << c.name;
        EXPECT_TRUE(sniffed.isPicture()) << c.name;
    }
}

// The three WebP bitstreams are each among the cases above, as Qt's writer makes them.
TEST(PictureSniff, TheWebpCasesCoverEveryBitstream)
{
    QList<QByteArray> chunks;
    for (const auto &c : fnPictures())
        if (c.type == TPictureType::Webp)
            chunks.append(c.bytes.mid(12, 4));
    // If Qt's writer chose another bitstream for one of these pictures, the size checks could
    // still pass with one form untested; this comparison would fail.
    EXPECT_EQ(chunks, (QList<QByteArray>{"VP8 ", "VP8L", "VP8X"}));
}

TEST(PictureSniff, NotPicturesAndBrokenHeaders)
{
    const QByteArray jpeg = fnWritten(fnPicture(37, 23), "jpeg", 80);
    const QByteArray png = fnWritten(fnPicture(300, 7), "png");
    QByteArray pngWide = png;
    // In a PNG the width is at offset 16, after 8 bytes of signature, 4 of chunk length and 4 of
    // chunk name, and the height follows at 20. The format limits both to 31 bits, which
    // 0x80000000 exceeds by one.
    pngWide.replace(16, 4, fnBe(0x80000000u, 4));
    QByteArray pngEmpty = png;
    pngEmpty.replace(20, 4, fnBe(0, 4));
    QByteArray vp8 = fnWritten(fnPicture(33, 17), "webp", 80);
    QByteArray interframe = vp8;
    // Offset 20 is the first byte of the VP8 data, after 12 bytes of RIFF header and 8 of chunk
    // header. Its lowest bit is 0 in a key frame, and only a key frame carries the dimensions.
    interframe[20] = char(interframe[20] | 1);
    // A frame header of no height (the height comes later, in a DNL segment).
    const QByteArray dnl = fnJpegWith(QByteArrayLiteral("\xFF\xD8"),
                                      fnSegment(0xC0, QByteArray("\x08\x00\x00\x00\x10\x01\x01\x11\x00", 9)));
    QByteArray avifHuge = fnAvif();
    // A box size of 1 announces a 64-bit size after the type. The bytes in that place are the
    // major brand and the minor version, which would read as an enormous number.
    avifHuge.replace(0, 4, fnBe(1, 4)); // a 64-bit size that is not there
    // Bytes without a known signature must give None, while a known signature with an unusable
    // header gives its type and no size. The border is tight for JPEG: two bytes are not enough,
    // three are. Segment lengths of 0 and 1 are invalid because a length counts its own two bytes.
    // The walk also has to end at a scan and may not search on through garbage for a later frame
    // header.
    const TCase cases[] = {
        {"empty", {}, TPictureType::None, {}},
        {"a web page", "<!DOCTYPE html>\n<html><head><title>403</title></head></html>", TPictureType::None, {}},
        {"a page with a BOM", "\xEF\xBB\xBF<html>", TPictureType::None, {}},
        {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", TPictureType::None, {}},
        {"BMP", "BM\x36\x00\x00\x00", TPictureType::None, {}},
        {"JSON", "{\"error\":\"not found\"}", TPictureType::None, {}},
        {"a RIFF that is not WebP", "RIFF\x24\x00\x00\x00WAVEfmt ", TPictureType::None, {}},
        {"GIF88a", fnGif(10, 10, "GIF88a"), TPictureType::None, {}},
        {"two bytes of a JPEG", jpeg.left(2), TPictureType::None, {}},
        {"HEIC", fnAvif(true, "heic", "mif1heic"), TPictureType::None, {}},
        {"JPEG start only", jpeg.left(3), TPictureType::Jpeg, {}},
        {"JPEG segment of length 0", QByteArrayLiteral("\xFF\xD8\xFF\xE0\x00\x00\xFF\xC0"), TPictureType::Jpeg, {}},
        {"JPEG segment of length 1", QByteArrayLiteral("\xFF\xD8\xFF\xE0\x00\x01\xFF\xC0"), TPictureType::Jpeg, {}},
        {"JPEG with garbage between segments",
         fnJpegWith(jpeg, fnSegment(0xE0, "JFIF") + "garbage"),
         TPictureType::Jpeg,
         {}},
        {"JPEG whose frame comes after its scan",
         fnJpegWith(QByteArrayLiteral("\xFF\xD8"), fnSegment(0xDA, "scan") + fnSegment(0xC0, jpeg.mid(2, 20))),
         TPictureType::Jpeg,
         {}},
        {"JPEG frame header of no height", dnl, TPictureType::Jpeg, {}},
        {"JPEG frame header cut short",
         fnJpegWith(QByteArrayLiteral("\xFF\xD8"), fnSegment(0xC0, "\x08\x00")),
         TPictureType::Jpeg,
         {}},
        {"JPEG with its frame beyond the bytes looked at",
         fnJpegWith(jpeg, fnSegment(0xE1, QByteArray(40000, 'a')) + fnSegment(0xE2, QByteArray(40000, 'b'))),
         TPictureType::Jpeg,
         {}},
        {"PNG signature only", png.left(8), TPictureType::Png, {}},
        {"PNG width past 31 bits", pngWide, TPictureType::Png, {}},
        {"PNG height 0", pngEmpty, TPictureType::Png, {}},
        {"PNG of another first chunk", png.left(12) + "IDAT" + png.mid(16), TPictureType::Png, {}},
        {"WebP inter frame", interframe, TPictureType::Webp, {}},
        {"WebP of an unknown chunk", vp8.left(12) + "VP9 " + vp8.mid(16), TPictureType::Webp, {}},
        {"VP8L without its signature",
         QByteArray("RIFF\x20\x00\x00\x00WEBPVP8L\x05\x00\x00\x00\x2E\x01\x02\x03\x04", 25),
         TPictureType::Webp,
         {}},
        {"GIF of width 0", fnGif(0, 10), TPictureType::Gif, {}},
        {"GIF cut in its screen", fnGif(10, 10).left(8), TPictureType::Gif, {}},
        {"AVIF whose ftyp claims a 64-bit size", avifHuge, TPictureType::None, {}},
        {"AVIF without meta", fnBox("ftyp", "avif\0\0\0\0mif1") + fnBox("mdat", "x"), TPictureType::Avif, {}},
    };
    for (const auto &c : cases) {
        const TSniffedPicture sniffed = fnSniffPicture(c.bytes);
        EXPECT_EQ(sniffed.type, c.type) << c.name;
        EXPECT_EQ(sniffed.size, c.size) << c.name;
    }
    // The name is display text, in Russian for None ("not a picture"). The extension has no dot
    // and need not match the name, as "jpg" shows, and None has an empty one.
    EXPECT_EQ(fnPictureTypeName(TPictureType::None), QStringLiteral("не картинка"));
    EXPECT_EQ(fnPictureTypeName(TPictureType::Webp), QStringLiteral("WebP"));
    EXPECT_EQ(fnPictureTypeExt(TPictureType::Jpeg), QStringLiteral("jpg"));
    EXPECT_TRUE(fnPictureTypeExt(TPictureType::None).isEmpty());
}

// Every prefix of a real file: the type as soon as its magic is there, and either its true
// size or none, never another.
TEST(PictureSniff, CutFilesNeverGiveAWrongSize)
{
    for (const auto &c : fnPictures()) {
        // The limit keeps the loop short for the large entries. The decoy's frame header lies past
        // it, so that case checks that no size is made up from the decoy.
        const qsizetype most = std::min(c.bytes.size(), qsizetype(2048));
        for (qsizetype n = 0; n <= most; ++n) {
            const TSniffedPicture sniffed = fnSniffPicture(c.bytes.left(n));
            // None is accepted here, since a short prefix may not contain the whole signature yet.
            if (sniffed.isPicture()) {
                EXPECT_EQ(sniffed.type, c.type) << c.name << " cut at " << n;
            }
            // A default QSize counts as empty, so only a size that was actually reported is
            // compared.
            if (!sniffed.size.isEmpty()) {
                EXPECT_EQ(sniffed.size, c.size) << c.name << " cut at " << n;
            }
        }
        // Without this check, a sniffer that answered None for every prefix would pass the loop
        // above.
        EXPECT_EQ(fnSniffPicture(c.bytes.left(most)).type, c.type) << c.name;
    }
}

// Mutated files, from a fixed seed: nothing read outside the bytes (the sanitizers watch
// that), nothing past kSniffBytes, sizes within an int.
TEST(PictureSniff, HostileBytesAreSafe)
{
    std::vector<QByteArray> seeds;
    // Short seeds keep a million rounds affordable and make it likelier that a mutation hits a
    // header rather than picture data.
    for (const auto &c : fnPictures())
        seeds.push_back(c.bytes.left(1024));
    // The generator's sequence is fixed by the standard, but the distribution's mapping is not, so
    // another standard library may produce other mutations from the same seed.
    std::mt19937 random(35036);
    // Both ends are included, so pick(n) has n + 1 outcomes. An index into a container therefore
    // needs its size minus 1.
    const auto pick = [&](qsizetype n) { return qsizetype(std::uniform_int_distribution<qsizetype>(0, n)(random)); };
    // Values chosen to strain length and size fields: all ones, zero, the 1 that announces a
    // 64-bit box size, and the largest positive 32-bit int.
    const QByteArray values[] = {QByteArray(1, char(0xFF)), QByteArray(1, 0), QByteArray(4, char(0xFF)), fnBe(1, 4),
                                 fnBe(0x7FFFFFFF, 4)};
    int pictures = 0;
    for (int i = 0; i < 1000000; ++i) {
        QByteArray bytes = seeds[size_t(pick(qsizetype(seeds.size()) - 1))];
        // Counts down to 0 inclusive, so each input gets between one and seven mutations, applied
        // on top of each other.
        for (int m = int(pick(6)); m >= 0; --m) {
            // May equal the size, one past the last byte. Inserting there appends, while
            // overwriting a single byte needs the check in the first case. Once the array is
            // empty, this is always 0.
            const qsizetype at = pick(bytes.size());
            switch (pick(5)) {
            case 0:
                if (at < bytes.size())
                    bytes[at] = char(pick(255));
                break;
            case 1:
                bytes.truncate(at);
                break;
            case 2:
                bytes.insert(at, QByteArray(pick(8), char(pick(255))));
                break;
            case 3:
                bytes.remove(at, pick(16));
                break;
            case 4: {
                const QByteArray &value = values[pick(4)];
                // Near the end, fewer bytes are replaced than are written, so the array can grow:
                // a four-byte value at the last byte replaces one and adds three.
                bytes.replace(at, std::min(value.size(), bytes.size() - at), value);
                break;
            }
            default:
                // Reached when pick(5) gives 5. Repeats up to 64 of the input's own bytes at its
                // end, so pieces of valid structure turn up in the wrong place.
                bytes.append(bytes.mid(pick(bytes.size()), pick(64)));
            }
        }
        const TSniffedPicture sniffed = fnSniffPicture(bytes);
        pictures += sniffed.isPicture();
        if (!sniffed.size.isEmpty()) {
            ASSERT_TRUE(sniffed.size.width() > 0 && sniffed.size.height() > 0);
        }
    }
    EXPECT_GT(pictures, 10000); // the mutations left many headers to read
    // Bytes past the bound are not looked at.
    QByteArray long_ = fnJpegWith(fnWritten(fnPicture(37, 23), "jpeg"), fnSegment(0xE1, QByteArray(65000, 'a')));
    // The inserted segment takes 65004 bytes with its marker and length, and the frame header
    // behind it is still within the bound.
    EXPECT_EQ(fnSniffPicture(long_).size, QSize(37, 23));
    // Another 604 bytes go in front and push the same frame header past the bound. Two segments
    // are used because one cannot hold this much content.
    long_ = fnJpegWith(long_, fnSegment(0xE2, QByteArray(600, 'b')));
    EXPECT_EQ(fnSniffPicture(long_).size, QSize());
    // Cutting the file at the bound must not change the answer, which shows that the bytes beyond
    // it had no part in it.
    EXPECT_EQ(fnSniffPicture(long_.left(kSniffBytes)).size, QSize());
}
