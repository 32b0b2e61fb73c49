#include "platform/io/PictureLookImage.h"

#include <algorithm>

TGreyGrid fnGreyGrid(const QImage &picture)
{
    TGreyGrid grid;
    if (picture.isNull())
        return grid;
    const QImage grey =
        picture.format() == QImage::Format_Grayscale8 ? picture : picture.convertToFormat(QImage::Format_Grayscale8);
    grid.width = grey.width();
    grid.height = grey.height();
    grid.pixels.resize(qsizetype(grid.width) * grid.height);
    for (int y = 0; y < grid.height; ++y)
        std::copy_n(grey.constScanLine(y), grid.width, grid.pixels.data() + qsizetype(y) * grid.width);
    return grid;
}

TPictureTint fnPictureTint(const QImage &picture)
{
    TPictureTint tint{};
    if (picture.isNull() || picture.format() == QImage::Format_Grayscale8)
        return tint;
    const QImage rgb = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
                           ? picture
                           : picture.convertToFormat(QImage::Format_RGB32);
    const int w = rgb.width();
    const int h = rgb.height();
    // Sums of 256 times the chroma, so that integers keep the fraction.
    std::array<qint64, 8> sums{};
    std::array<qint64, 4> counts{};
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        const int top = y < h / 2 ? 0 : 2;
        for (int x = 0; x < w; ++x) {
            const int quarter = top + (x < w / 2 ? 0 : 1);
            const int r = qRed(row[x]);
            const int g = qGreen(row[x]);
            const int b = qBlue(row[x]);
            sums[size_t(2 * quarter)] += -43 * r - 85 * g + 128 * b;
            sums[size_t(2 * quarter + 1)] += 128 * r - 107 * g - 21 * b;
            ++counts[size_t(quarter)];
        }
    }
    for (size_t i = 0; i < sums.size(); ++i) {
        const qint64 n = counts[i / 2];
        const qint64 mean = n > 0 ? sums[i] / (256 * n) : 0;
        tint[i] = qint8(std::clamp<qint64>(mean, -128, 127));
    }
    return tint;
}

TPictureLook fnPictureLook(const QImage &picture)
{
    TPictureLook look;
    if (picture.isNull())
        return look;
    look.hash = fnPictureHash(fnGreyGrid(picture));
    look.size = picture.size();
    look.tint = fnPictureTint(picture);
    return look;
}
