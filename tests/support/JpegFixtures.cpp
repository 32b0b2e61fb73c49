/*
 * Makes JPEG files in memory with libjpeg, and edits finished files byte by byte where a test
 * needs something the encoder does not write. Both encoders keep libjpeg's call order: error
 * manager, create, destination, image fields, defaults, start, rows until next_scanline reaches
 * the height, finish, destroy. The standard error manager ends the process on a fatal error, such
 * as a width of zero, so no failure is returned to the caller.
 */
#include "JpegFixtures.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

QByteArray fnMakeJpeg(int width, int height, bool grey, int seed, int quality)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(size_t(width) * cinfo.input_components);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            if (grey) {
                // The ramp spans the full width: at width 80, x = 79 gives 255 with seed 0, and
                // seed 1 shifts each value by 37, modulo 256. The inner condition keeps a
                // one-pixel width from dividing by zero.
                row[size_t(x)] = (unsigned char)((x * 255 / (width > 1 ? width - 1 : 1) + seed * 37) & 0xff);
            } else {
                row[size_t(3 * x)] = (unsigned char)((x * 4 + seed * 53) & 0xff);
                row[size_t(3 * x + 1)] = (unsigned char)((y * 4 + seed * 29) & 0xff);
                row[size_t(3 * x + 2)] = (unsigned char)((seed * 71 + 128) & 0xff);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // libjpeg sets out and outSize when compression finishes, so they are read only after that.
    // The buffer comes from malloc and belongs to the caller, hence the copy and the free.
    QByteArray result(reinterpret_cast<const char *>(out), qsizetype(outSize));
    std::free(out);
    return result;
}

QByteArray fnJpegWithDeclaredSize(const QByteArray &jpeg, int width, int height)
{
    QByteArray out = jpeg;
    // SOF0..SOF2: marker, length (2), precision (1), height (2), width (2).
    for (qsizetype i = 2; i + 9 < out.size(); ++i) {
        const unsigned char m = (unsigned char)out[i + 1];
        if ((unsigned char)out[i] == 0xFF && m >= 0xC0 && m <= 0xC2) {
            // Sizes are big-endian: a height of 300 is stored as 0x01, 0x2C. Only the low 16 bits
            // fit. Without a matching marker the copy is returned unchanged.
            out[i + 5] = char((height >> 8) & 0xff);
            out[i + 6] = char(height & 0xff);
            out[i + 7] = char((width >> 8) & 0xff);
            out[i + 8] = char(width & 0xff);
            break;
        }
    }
    return out;
}

QByteArray fnJpegWithScans(int width, int height, int scans)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_simple_progression(&cinfo);
    // The scans the encoder will write itself count towards the total: with 6 of them and scans =
    // 10, four copies are appended below; with scans = 6 or fewer, none.
    const int ownScans = cinfo.num_scans;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(size_t(width), 128);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray file(reinterpret_cast<const char *>(out), qsizetype(outSize));
    std::free(out);

    // The last scan runs from its SOS marker to the EOI marker at the end.
    const qsizetype lastScan = file.lastIndexOf("\xFF\xDA");
    // Compressed data stuffs a zero after each 0xFF, so the search cannot stop inside it. The two
    // EOI bytes are left off here and put back once, after the last copy.
    const QByteArray scan = file.mid(lastScan, file.size() - 2 - lastScan);
    QByteArray repeated = file.left(file.size() - 2);
    for (int i = ownScans; i < scans; ++i)
        repeated += scan;
    return repeated + "\xFF\xD9";
}
