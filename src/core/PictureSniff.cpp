/*
 * Recognises JPEG, PNG, GIF, WebP and AVIF data by its leading bytes and takes the width and
 * height from the format's header without decoding the image. fnSniffPicture wraps the capped
 * input in a TBytes view, picks the type by signature, then calls that format's size reader. The
 * readers fetch bytes through TBytes, which turns a read past the end into a failure, so a
 * truncated header leaves the size empty while the type stays set. AVIF takes the most work: fnBox
 * steps through nested boxes and fnAvifSize joins what several of them say.
 */
#include "core/PictureSniff.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace
{

// The bytes looked at, with reads that fail instead of passing the end.
class TBytes
{
public:
    // Keeps a pointer and copies nothing, so the buffer must outlive this object. The cast to
    // unsigned keeps bytes from 0x80 up from turning negative in the shifts and comparisons.
    TBytes(const char *data, qsizetype size) : m_data(reinterpret_cast<const uchar *>(data)), m_size(size) {}

    qsizetype size() const { return m_size; }
    // Subtracting count from the size, rather than adding it to the position, cannot overflow for
    // a huge position.
    bool has(qsizetype at, qsizetype count) const { return at >= 0 && count >= 0 && at <= m_size - count; }
    // The -1 for a missing byte equals no real byte, so comparisons with a marker fail by
    // themselves at the end of the data.
    int u8(qsizetype at) const { return has(at, 1) ? m_data[at] : -1; }
    // Big- and little-endian numbers; false when they do not fit.
    bool be(qsizetype at, int bytes, quint64 &value) const
    {
        if (!has(at, bytes))
            return false;
        value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | m_data[at + i];
        return true;
    }
    // Starts at the last byte, which weighs most: 2C 01 gives 0x01, then 0x012C, which is 300.
    bool le(qsizetype at, int bytes, quint64 &value) const
    {
        if (!has(at, bytes))
            return false;
        value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | m_data[at + i];
        return true;
    }
    QByteArray bytes(qsizetype at, qsizetype count) const
    {
        return has(at, count) ? QByteArray(reinterpret_cast<const char *>(m_data + at), count) : QByteArray();
    }
    // The count is explicit because signatures may hold bytes that are not text; no terminating
    // zero is looked for.
    bool is(qsizetype at, const char *text, qsizetype count) const
    {
        return has(at, count) && std::equal(m_data + at, m_data + at + count, reinterpret_cast<const uchar *>(text));
    }

private:
    const uchar *m_data;
    qsizetype m_size;
};

// A zero side, or one that would not fit an int, gives the default QSize, for which isEmpty() is
// true. The check must come before the narrowing casts.
QSize fnSize(quint64 width, quint64 height)
{
    constexpr quint64 most = std::numeric_limits<int>::max();
    if (width == 0 || height == 0 || width > most || height > most)
        return {};
    return QSize(int(width), int(height));
}

// Segments from the start of the image to its first frame header; the scan data after
// SOS holds none.
QSize fnJpegSize(const TBytes &bytes)
{
    // Skips the two bytes of the start-of-image marker.
    qsizetype at = 2;
    while (bytes.u8(at) == 0xFF) {
        while (bytes.u8(at) == 0xFF) // fill bytes
            ++at;
        const int marker = bytes.u8(at++);
        if (marker < 0 || marker == 0xD9 || marker == 0xDA)
            return {};
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // no length
        quint64 length = 0;
        if (!bytes.be(at, 2, length) || length < 2)
            return {};
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // coding conditions), whose contents would be misread as a size.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            quint64 height = 0;
            quint64 width = 0;
            // From the length field on: two bytes of length, one of precision, then height before
            // width. 00 11 08 01 E0 02 80 gives height 480 and width 640.
            if (length < 8 || !bytes.be(at + 3, 2, height) || !bytes.be(at + 5, 2, width))
                return {};
            return fnSize(width, height);
        }
        // The length counts its own two bytes, and the position is still on them, so the sum is
        // the next marker: a segment with its length at 4 and a length of 16 leads to 20. A length
        // below 2 was refused above.
        at += qsizetype(length);
    }
    return {};
}

QSize fnPngSize(const TBytes &bytes)
{
    quint64 length = 0;
    quint64 width = 0;
    quint64 height = 0;
    // IHDR has to be the first chunk and its content is 13 bytes long; width and height follow its
    // name directly.
    if (!bytes.be(8, 4, length) || length != 13 || !bytes.is(12, "IHDR", 4) || !bytes.be(16, 4, width) ||
        !bytes.be(20, 4, height) || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return {};
    return fnSize(width, height);
}

QSize fnGifSize(const TBytes &bytes)
{
    quint64 width = 0;
    quint64 height = 0;
    // These are the dimensions of the logical screen, which single frames may not fill.
    if (!bytes.le(6, 2, width) || !bytes.le(8, 2, height))
        return {};
    return fnSize(width, height);
}

// The first chunk says which of the three bitstreams follows.
QSize fnWebpSize(const TBytes &bytes)
{
    quint64 width = 0;
    quint64 height = 0;
    if (bytes.is(12, "VP8 ", 4)) {
        // A key frame's tag, then its start code.
        if ((bytes.u8(20) & 1) != 0 || !bytes.is(23, "\x9D\x01\x2A", 3) || !bytes.le(26, 2, width) ||
            !bytes.le(28, 2, height))
            return {};
        // The upper two bits of each number are a scaling hint, not size: 0x4140 becomes 0x0140,
        // which is 320.
        return fnSize(width & 0x3FFF, height & 0x3FFF);
    }
    if (bytes.is(12, "VP8L", 4)) {
        quint64 bits = 0;
        if (bytes.u8(20) != 0x2F || !bytes.le(21, 4, bits))
            return {};
        // Both sides are packed as 14 bits each and stored less one: fields of 639 and 479 mean
        // 640 x 480.
        return fnSize((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (bytes.is(12, "VP8X", 4)) {
        if (!bytes.le(24, 3, width) || !bytes.le(27, 3, height))
            return {};
        return fnSize(width + 1, height + 1);
    }
    return {};
}

// An ISO base media box within [at, end): its type, the start of its content and its end
// (cut to the end of what there is).
struct TBox {
    QByteArray type;
    qsizetype content = 0;
    qsizetype end = 0;
    bool cut = false; // its end is beyond the bytes there are
};

bool fnBox(const TBytes &bytes, qsizetype at, qsizetype end, TBox &box)
{
    quint64 size = 0;
    if (at >= end || !bytes.be(at, 4, size) || !bytes.has(at + 4, 4))
        return false;
    box.type = bytes.bytes(at + 4, 4);
    box.content = at + 8;
    if (size == 1) { // the size in 64 bits
        if (!bytes.be(at + 8, 8, size))
            return false;
        box.content = at + 16;
    } else if (size == 0) { // to the end
        size = quint64(end - at);
    }
    // A box smaller than its own header is refused. This also guarantees that a box accepted here
    // ends after it starts, so loops that continue from box.end move forward.
    if (size < quint64(box.content - at))
        return false;
    // Compared in 64 bits before any narrowing. With at 100 and end 200, a size of 40 ends the box
    // at 140, while a size of 500 marks it cut and ends it at 200.
    box.cut = size > quint64(end - at);
    box.end = box.cut ? end : at + qsizetype(size);
    return true;
}

bool fnIsAvif(const TBytes &bytes)
{
    TBox ftyp;
    if (!fnBox(bytes, 0, bytes.size(), ftyp) || ftyp.type != "ftyp")
        return false;
    const auto brand = [&](qsizetype at) { return bytes.is(at, "avif", 4) || bytes.is(at, "avis", 4); };
    if (brand(ftyp.content))
        return true;
    // The first 8 bytes of the content are the major brand and the minor version; the compatible
    // brands fill the rest, four bytes each.
    for (qsizetype at = ftyp.content + 8; at + 4 <= ftyp.end; at += 4)
        if (brand(at))
            return true;
    return false;
}

// The primary item's image spatial extent: meta -> pitm, and iprp -> ipco (the properties)
// and ipma (which item has which). A whole meta box without a primary item or associations
// gives its first extent; a cut one only what the associations said.
QSize fnAvifSize(const TBytes &bytes)
{
    TBox box;
    qsizetype at = 0;
    qsizetype metaEnd = -1;
    qsizetype meta = -1;
    bool metaCut = false;
    while (fnBox(bytes, at, bytes.size(), box)) {
        if (box.type == "meta") {
            meta = box.content + 4; // a full box
            metaEnd = box.end;
            metaCut = box.cut;
            break;
        }
        at = box.end;
    }
    if (meta < 0)
        return {};
    quint64 primary = 0;
    bool hasPrimary = false;
    qsizetype ipco = -1, ipcoEnd = -1, ipma = -1, ipmaEnd = -1;
    for (at = meta; fnBox(bytes, at, metaEnd, box); at = box.end) {
        // Version 0 stores the item's number in 2 bytes, later versions in 4, after the version
        // and flags.
        if (box.type == "pitm")
            hasPrimary = bytes.be(box.content + 4, bytes.u8(box.content) == 0 ? 2 : 4, primary);
        if (box.type != "iprp")
            continue;
        TBox inner;
        for (qsizetype in = box.content; fnBox(bytes, in, box.end, inner); in = inner.end) {
            if (inner.type == "ipco") {
                ipco = inner.content;
                ipcoEnd = inner.end;
            } else if (inner.type == "ipma") {
                ipma = inner.content;
                ipmaEnd = inner.end;
            }
        }
    }
    if (ipco < 0)
        return {};
    // The properties by their 1-based index.
    std::vector<QSize> extents; // empty size for what is not an extent
    // Each property takes a slot, extent or not, because associations refer to them by position.
    // If the second of three is the extent, index 2 must find it at extents[1]. The cap bounds the
    // memory.
    for (at = ipco; fnBox(bytes, at, ipcoEnd, box) && extents.size() < 1024; at = box.end) {
        quint64 width = 0;
        quint64 height = 0;
        if (box.type == "ispe" && box.end - box.content >= 12 && bytes.be(box.content + 4, 4, width) &&
            bytes.be(box.content + 8, 4, height))
            extents.push_back(fnSize(width, height));
        else
            extents.emplace_back();
    }
    if (!hasPrimary || ipma < 0) {
        // In a cut meta box the missing parts may lie past the end, and the first extent may
        // belong to another item, such as a tile.
        if (metaCut)
            return {};
        for (const QSize &extent : extents)
            if (!extent.isEmpty())
                return extent;
        return {};
    }
    const int version = bytes.u8(ipma);
    // The lowest flag bit selects 16-bit property indices over 8-bit ones.
    const bool wide = (bytes.u8(ipma + 3) & 1) != 0;
    quint64 entries = 0;
    qsizetype in = ipma + 8;
    if (bytes.be(ipma + 4, 4, entries)) {
        // The entry count comes from the data and may be huge; the position check ends the loop,
        // as each round moves forward.
        for (quint64 e = 0; e < entries && in < ipmaEnd; ++e) {
            quint64 item = 0;
            if (!bytes.be(in, version < 1 ? 2 : 4, item))
                break;
            in += version < 1 ? 2 : 4;
            const int count = bytes.u8(in++);
            if (count < 0)
                break;
            for (int k = 0; k < count; ++k) {
                quint64 index = 0;
                if (!bytes.be(in, wide ? 2 : 1, index))
                    return {};
                in += wide ? 2 : 1;
                // The top bit only marks the property as essential: 0x83 becomes 3, read from
                // extents[2]. Index 0 means no property, and is tested before the subtraction,
                // which would wrap.
                index &= wide ? 0x7FFF : 0x7F;
                if (item == primary && index >= 1 && index <= extents.size() && !extents[index - 1].isEmpty())
                    return extents[index - 1];
            }
        }
    }
    return {};
}

} // namespace

TSniffedPicture fnSniffPicture(const QByteArray &head)
{
    // A view into head, not a copy; the cap applies to whatever length the caller passes.
    const TBytes bytes(head.constData(), std::min(head.size(), kSniffBytes));
    TSniffedPicture picture;
    if (bytes.is(0, "\xFF\xD8\xFF", 3)) {
        picture.type = TPictureType::Jpeg;
        picture.size = fnJpegSize(bytes);
    } else if (bytes.is(0, "\x89PNG\r\n\x1A\n", 8)) {
        picture.type = TPictureType::Png;
        picture.size = fnPngSize(bytes);
    } else if (bytes.is(0, "GIF87a", 6) || bytes.is(0, "GIF89a", 6)) {
        picture.type = TPictureType::Gif;
        picture.size = fnGifSize(bytes);
    } else if (bytes.is(0, "RIFF", 4) && bytes.is(8, "WEBP", 4)) {
        picture.type = TPictureType::Webp;
        picture.size = fnWebpSize(bytes);
    } else if (fnIsAvif(bytes)) {
        picture.type = TPictureType::Avif;
        picture.size = fnAvifSize(bytes);
    }
    return picture;
}

QString fnPictureTypeName(TPictureType type)
{
    switch (type) {
    case TPictureType::Jpeg:
        return QStringLiteral("JPEG");
    case TPictureType::Png:
        return QStringLiteral("PNG");
    case TPictureType::Webp:
        return QStringLiteral("WebP");
    case TPictureType::Gif:
        return QStringLiteral("GIF");
    case TPictureType::Avif:
        return QStringLiteral("AVIF");
    case TPictureType::None:
        break;
    }
    return QStringLiteral("не картинка");
}

QString fnPictureTypeExt(TPictureType type)
{
    switch (type) {
    case TPictureType::Jpeg:
        return QStringLiteral("jpg");
    case TPictureType::Png:
        return QStringLiteral("png");
    case TPictureType::Webp:
        return QStringLiteral("webp");
    case TPictureType::Gif:
        return QStringLiteral("gif");
    case TPictureType::Avif:
        return QStringLiteral("avif");
    case TPictureType::None:
        break;
    }
    return {};
}
