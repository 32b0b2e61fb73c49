#include "platform/io/JpegImage.h"

#include "core/Errors.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

namespace
{

// Plain C state only: libjpeg leaves by longjmp, which must not skip C++ destructors.
struct TDecoder {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_progress_mgr progress;
    std::jmp_buf escape;
    bool created;
    int maxScans;
};

extern "C" void lumoraJpegErrorExit(j_common_ptr cinfo)
{
    TDecoder *dec = reinterpret_cast<TDecoder *>(cinfo->client_data);
    std::longjmp(dec->escape, 1);
}

extern "C" void lumoraJpegSilent(j_common_ptr) {}

// Called while a multi-scan file is read in; a file can hold thousands of tiny scans.
extern "C" void lumoraJpegProgress(j_common_ptr cinfo)
{
    TDecoder *dec = reinterpret_cast<TDecoder *>(cinfo->client_data);
    if (dec->cinfo.input_scan_number > dec->maxScans)
        ERREXIT4(cinfo, JERR_BAD_PROGRESSION, dec->cinfo.Ss, dec->cinfo.Se, dec->cinfo.Ah, dec->cinfo.Al);
}

bool fnWithinLimits(const jpeg_decompress_struct &ci, unsigned long fileBytes, const TJpegLimits &limits)
{
    const unsigned long long w = ci.output_width;
    const unsigned long long h = ci.output_height;
    if (w > (unsigned long long)limits.maxSide || h > (unsigned long long)limits.maxSide)
        return false;
    const unsigned long long pixels = w * h;
    if (pixels > (unsigned long long)limits.maxPixels)
        return false;
    return pixels <= (unsigned long long)limits.freePixels +
                         (unsigned long long)fileBytes * (unsigned long long)limits.pixelsPerByte;
}

// Reads the header and fixes the output format. Returns -1, or the message code of the
// failure (the decompressor is then destroyed).
int openJpeg(TDecoder *dec, const unsigned char *data, unsigned long size, const TJpegLimits &limits, qint64 rgb32Below)
{
    dec->created = false;
    dec->maxScans = limits.maxScans;
    dec->cinfo.err = jpeg_std_error(&dec->err);
    dec->err.error_exit = lumoraJpegErrorExit;
    dec->err.output_message = lumoraJpegSilent;
    dec->progress.progress_monitor = lumoraJpegProgress;
    dec->cinfo.client_data = dec;
    if (setjmp(dec->escape)) {
        const int code = dec->err.msg_code;
        if (dec->created)
            jpeg_destroy_decompress(&dec->cinfo);
        dec->created = false;
        return code;
    }
    jpeg_create_decompress(&dec->cinfo);
    dec->created = true;
    dec->cinfo.progress = &dec->progress;
    // A progressive file keeps all its coefficients: two bytes for each of up to four
    // samples a pixel.
    dec->cinfo.mem->max_memory_to_use = long(8 * limits.maxPixels + 16 * 1024 * 1024);
    jpeg_mem_src(&dec->cinfo, data, size);
    jpeg_read_header(&dec->cinfo, TRUE);

    jpeg_decompress_struct &ci = dec->cinfo;
    if (ci.jpeg_color_space == JCS_GRAYSCALE)
        ci.out_color_space = JCS_GRAYSCALE;
    else if (ci.jpeg_color_space == JCS_CMYK || ci.jpeg_color_space == JCS_YCCK)
        ci.out_color_space = JCS_CMYK;
    else if (qint64(ci.image_width) * qint64(ci.image_height) < rgb32Below)
        // The bytes of QImage::Format_RGB32 in memory; the unused one is set to 0xff.
        ci.out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    else
        ci.out_color_space = JCS_RGB;
    jpeg_calc_output_dimensions(&ci);
    if (!fnWithinLimits(ci, size, limits))
        ERREXIT1(&ci, JERR_IMAGE_TOO_BIG, (unsigned)limits.maxSide);
    return -1;
}

// Decodes into rows of the caller's bitmap and destroys the decompressor in every case.
int readJpeg(TDecoder *dec, unsigned char *bits, unsigned long bytesPerLine)
{
    if (setjmp(dec->escape)) {
        const int code = dec->err.msg_code;
        jpeg_destroy_decompress(&dec->cinfo);
        dec->created = false;
        return code;
    }
    jpeg_decompress_struct &ci = dec->cinfo;
    jpeg_start_decompress(&ci);
    const bool cmyk = ci.out_color_space == JCS_CMYK;
    JSAMPARRAY cmykRow =
        cmyk ? (*ci.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&ci), JPOOL_IMAGE, ci.output_width * 4, 1)
             : nullptr;
    while (ci.output_scanline < ci.output_height) {
        unsigned char *row = bits + (unsigned long)ci.output_scanline * bytesPerLine;
        if (!cmyk) {
            JSAMPROW rows[1] = {row};
            jpeg_read_scanlines(&ci, rows, 1);
            continue;
        }
        jpeg_read_scanlines(&ci, cmykRow, 1);
        // Adobe writes CMYK inverted; plain CMYK is not.
        const bool inverted = ci.saw_Adobe_marker;
        for (JDIMENSION x = 0; x < ci.output_width; ++x) {
            unsigned c = cmykRow[0][4 * x], m = cmykRow[0][4 * x + 1], y = cmykRow[0][4 * x + 2],
                     k = cmykRow[0][4 * x + 3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            row[3 * x] = (unsigned char)(c * k / 255);
            row[3 * x + 1] = (unsigned char)(m * k / 255);
            row[3 * x + 2] = (unsigned char)(y * k / 255);
        }
    }
    jpeg_finish_decompress(&ci);
    jpeg_destroy_decompress(&ci);
    dec->created = false;
    return -1;
}

[[noreturn]] void fail(int code)
{
    throw LumoraError("JPEG error #" + std::to_string(code));
}

} // namespace

// A file cut short inside its picture data decodes as libjpeg pads it (the rest grey), as
// a truncated thumbnail still is a picture; a file cut short inside its headers fails.
QImage fnDecodeJpegRgb32(const QByteArray &data, qint64 rgb32Below, const TJpegLimits &limits)
{
    TDecoder dec;
    std::memset(&dec, 0, sizeof dec);
    int code = openJpeg(&dec, reinterpret_cast<const unsigned char *>(data.constData()), (unsigned long)data.size(),
                        limits, rgb32Below);
    if (code >= 0)
        fail(code);

    const bool grey = dec.cinfo.out_color_space == JCS_GRAYSCALE;
    const bool rgb32 = dec.cinfo.out_color_space == JCS_EXT_BGRX || dec.cinfo.out_color_space == JCS_EXT_XRGB;
    QImage image(int(dec.cinfo.output_width), int(dec.cinfo.output_height),
                 grey    ? QImage::Format_Indexed8
                 : rgb32 ? QImage::Format_RGB32
                         : QImage::Format_RGB888);
    if (image.isNull()) {
        jpeg_destroy_decompress(&dec.cinfo);
        fail(JERR_OUT_OF_MEMORY);
    }
    if (grey) {
        QList<QRgb> table(256);
        for (int i = 0; i < 256; ++i)
            table[i] = qRgb(i, i, i);
        image.setColorTable(table);
    }
    code = readJpeg(&dec, image.bits(), (unsigned long)image.bytesPerLine());
    if (code >= 0)
        fail(code);
    return image;
}

QImage fnDecodeJpeg(const QByteArray &data, const TJpegLimits &limits)
{
    return fnDecodeJpegRgb32(data, 0, limits);
}

qint64 fnHeldBytes(const QImage &picture)
{
    // The image's own record and the allocator's header beside its rows.
    constexpr qint64 kRecordBytes = 256;
    constexpr qint64 kPageBytes = 4096;
    const qint64 rows = picture.sizeInBytes();
    const qint64 table = qint64(picture.colorCount()) * qint64(sizeof(QRgb));
    if (rows >= kOwnPagesBytes)
        return (rows + kPageBytes - 1) / kPageBytes * kPageBytes + table + kRecordBytes;
    return rows + table + kRecordBytes;
}
