/*
 * Builds a complete BMP in memory, then writes it to disk in one go. fnBmpBytes() works out the
 * sizes first, since the headers precede the pixels, and appends headers, palette and rows in file
 * order; prWriteBmpFile() passes the result to a TTargetFile and turns its failures into
 * exceptions.
 */
#include "platform/io/BmpFile.h"

#include "core/Errors.h"
#include "platform/io/TargetFile.h"

#include <QIODevice>
#include <QImage>

namespace
{

void putU16(QByteArray &out, quint32 value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

// Low half first, giving little-endian order: 0x00000436 becomes 36 04 00 00.
void putU32(QByteArray &out, quint32 value)
{
    putU16(out, value & 0xffff);
    putU16(out, value >> 16);
}

} // namespace

QByteArray fnBmpBytes(const QImage &bitmap)
{
    const bool indexed = bitmap.format() == QImage::Format_Indexed8;
    // A null bitmap skips the conversion and yields just the 54 header bytes, with zero width and
    // height.
    const QImage image = indexed || bitmap.isNull() ? bitmap : bitmap.convertToFormat(QImage::Format_RGB888);
    const quint32 width = quint32(image.width());
    const quint32 height = quint32(image.height());
    const quint32 bitCount = indexed ? 8 : 24;
    // Rounds up to a multiple of 4: 5 pixels at 24 bits take 15 bytes, so 16 are stored and the
    // padding below is 1.
    const quint32 rowBytes = (width * bitCount / 8 + 3) / 4 * 4;
    const quint32 paletteBytes = indexed ? 256 * 4 : 0;
    const quint32 offset = 14 + 40 + paletteBytes;
    const quint32 imageBytes = rowBytes * height;

    QByteArray out;
    out.reserve(int(offset + imageBytes));
    // File header.
    out.append("BM", 2);
    putU32(out, offset + imageBytes);
    putU32(out, 0);
    putU32(out, offset);
    // Information header; a positive height means bottom-up rows.
    putU32(out, 40);
    putU32(out, width);
    putU32(out, height);
    putU16(out, 1);
    putU16(out, bitCount);
    putU32(out, 0); // no compression
    putU32(out, imageBytes);
    putU32(out, 0);
    putU32(out, 0);
    putU32(out, indexed ? 256 : 0);
    putU32(out, 0);

    if (indexed) {
        // The decoder's grey table; any entry it lacks is filled with the grey ramp.
        const QList<QRgb> table = image.colorTable();
        for (int i = 0; i < 256; ++i) {
            const QRgb c = i < table.size() ? table[i] : qRgb(i, i, i);
            out.append(char(qBlue(c)));
            out.append(char(qGreen(c)));
            out.append(char(qRed(c)));
            out.append(char(0));
        }
    }

    const QByteArray padding(int(rowBytes - width * bitCount / 8), '\0');
    // The counter is signed so that the loop can end below row 0; an empty picture starts at -1
    // and writes no row.
    for (int y = int(height) - 1; y >= 0; --y) {
        const uchar *line = image.constScanLine(y);
        if (indexed) {
            // QImage may pad its own scan lines, so only the pixel bytes are taken.
            out.append(reinterpret_cast<const char *>(line), int(width));
        } else {
            for (quint32 x = 0; x < width; ++x) {
                out.append(char(line[3 * x + 2]));
                out.append(char(line[3 * x + 1]));
                out.append(char(line[3 * x]));
            }
        }
        out.append(padding);
    }
    return out;
}

void prWriteBmpFile(const QImage &bitmap, const QString &fileName)
{
    const QByteArray bytes = fnBmpBytes(bitmap);
    TTargetFile file(fileName);
    if (!file.open())
        throw LumoraError(file.errorString().toStdString());
    // A short write skips commit(), so a partial picture does not replace the target.
    if (file.device().write(bytes) != bytes.size() || !file.commit())
        throw LumoraError(file.errorString().toStdString());
}
