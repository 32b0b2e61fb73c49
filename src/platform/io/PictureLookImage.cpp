/*
 * Reduces a picture to what its look is compared by: a grid of brightness, the mean chroma of four
 * quarters, and a hash made from the grid. The public functions share one pass over the pixels and
 * pass null for the result they do not need. A full look takes both from the same pass.
 */
#include "platform/io/PictureLookImage.h"

#include <algorithm>

namespace
{

// One pass over the pixels for the brightness and each quarter's colour sums; either may be
// left out. Chroma is linear in the channels, so sums of the channels are enough.
void fnGreyAndTint(const QImage &picture, TGreyGrid *grid, TPictureTint *tint)
{
    // The results stay as the caller set them up.
    if (picture.isNull())
        return;
    const int w = picture.width();
    const int h = picture.height();
    if (picture.format() == QImage::Format_Grayscale8) {
        if (grid) {
            *grid = {w, h, QByteArray(qsizetype(w) * h, Qt::Uninitialized)};
            // Image rows may be padded and the grid's are not, so they are copied one by one.
            for (int y = 0; y < h; ++y)
                std::copy_n(picture.constScanLine(y), w, grid->pixels.data() + qsizetype(y) * w);
        }
        if (tint)
            *tint = {};
        return;
    }
    const QImage rgb = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
                           ? picture
                           : picture.convertToFormat(QImage::Format_RGB32);
    if (grid)
        *grid = {w, h, QByteArray(qsizetype(w) * h, Qt::Uninitialized)};
    // Red, green and blue sums of each quarter.
    std::array<qint64, 12> sums{};
    // An odd column or row goes to the right or bottom: a width of 5 splits into 2 and 3.
    const int half = w / 2;
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        auto *grey = grid ? reinterpret_cast<uchar *>(grid->pixels.data()) + qsizetype(y) * w : nullptr;
        // The quarters lie three sums apart: top left at 0, top right at 3, bottom left at 6,
        // bottom right at 9.
        qint64 *quarter = sums.data() + (y < h / 2 ? 0 : 6);
        for (int part = 0; part < 2; ++part, quarter += 3) {
            // 32 bits hold half a row of up to some 16 million pixels; the totals over rows need
            // 64.
            quint32 r = 0;
            quint32 g = 0;
            quint32 b = 0;
            for (int x = part == 0 ? 0 : half, end = part == 0 ? half : w; x < end; ++x) {
                const QRgb p = row[x];
                const quint32 pr = (p >> 16) & 0xFF;
                const quint32 pg = (p >> 8) & 0xFF;
                const quint32 pb = p & 0xFF;
                r += pr;
                g += pg;
                b += pb;
                // The weights add up to 32, so white stays 255; pure red gives 2805 >> 5 = 87.
                if (grey)
                    grey[x] = uchar((11 * pr + 16 * pg + 5 * pb) >> 5);
            }
            quarter[0] += r;
            quarter[1] += g;
            quarter[2] += b;
        }
    }
    if (!tint)
        return;
    const qint64 top = h / 2;
    // In the order of the sums. A picture one pixel wide has empty left quarters, whose chroma is
    // then 0.
    const std::array<qint64, 4> counts{top * half, top * (w - half), (h - top) * half, (h - top) * (w - half)};
    for (size_t q = 0; q < 4; ++q) {
        const qint64 n = counts[q];
        const qint64 r = sums[3 * q];
        const qint64 g = sums[3 * q + 1];
        const qint64 b = sums[3 * q + 2];
        // Blue and red differences in 256ths.
        const qint64 u = n > 0 ? (-43 * r - 85 * g + 128 * b) / (256 * n) : 0;
        // Each set of weights adds up to zero, so grey gives 0; pure red gives 32640 / 256, cut to
        // 127.
        const qint64 v = n > 0 ? (128 * r - 107 * g - 21 * b) / (256 * n) : 0;
        (*tint)[2 * q] = qint8(std::clamp<qint64>(u, -128, 127));
        (*tint)[2 * q + 1] = qint8(std::clamp<qint64>(v, -128, 127));
    }
}

} // namespace

TGreyGrid fnGreyGrid(const QImage &picture)
{
    TGreyGrid grid;
    fnGreyAndTint(picture, &grid, nullptr);
    return grid;
}

TPictureTint fnPictureTint(const QImage &picture)
{
    TPictureTint tint{};
    fnGreyAndTint(picture, nullptr, &tint);
    return tint;
}

TPictureLook fnPictureLook(const QImage &picture)
{
    TPictureLook look;
    if (picture.isNull())
        return look;
    TGreyGrid grid;
    fnGreyAndTint(picture, &grid, &look.tint);
    look.hash = fnPictureHash(grid);
    look.size = picture.size();
    return look;
}
