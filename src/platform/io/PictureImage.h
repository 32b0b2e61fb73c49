#pragma once
#include "platform/io/JpegImage.h"

#include <QByteArray>
#include <QImage>

// The thumbnail formats a caller accepts.
struct TPictureFormats {
    bool jpeg = true;
    bool png = false;
    bool webp = false;
    bool gif = false;

    bool jpegOnly() const { return jpeg && !png && !webp && !gif; }
};

// Decodes a thumbnail of one of the accepted formats, told by its first bytes: JPEG
// through fnDecodeJpeg, PNG, WebP and GIF (its first frame) through Qt's image readers, all
// within the same limits, checked on the announced size before any pixel is decoded.
// Colour comes back as a 24-bit image (transparency over white), greyscale JPEG as
// fnDecodeJpeg gives it. Throws LumoraError: "JPEG error #N" when only JPEG is accepted or
// the file is a JPEG, otherwise "<format> error: ..." naming the problem.
QImage fnDecodePicture(const QByteArray &data, const TPictureFormats &formats,
                       const TJpegLimits &limits = TJpegLimits());
