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

// Pictures of fewer pixels than this are kept in the screen's form; larger ones keep the
// decoders' 24 bits, a quarter less, and are converted as far as a paint shows them.
constexpr qint64 kScreenFormPixels = 256 * 1024;

// The form a thumbnail is kept and painted in: a 24-bit picture of fewer than
// kScreenFormPixels becomes 32-bit RGB (QImage::Format_RGB32), whose rows a paint copies as
// they are onto the window's surface (32-bit RGB on Qt's offscreen platform, premultiplied
// ARGB on X11); 24 bits would be converted pixel by pixel at every paint. Grey pictures
// stay 8-bit (a quarter of the bytes) and large ones stay as they are. Safe on any thread:
// the result shares nothing with the argument once that is dropped.
QImage fnScreenPicture(QImage decoded);

// fnDecodePicture, then fnScreenPicture: for the threads that decode thumbnails.
QImage fnDecodeScreenPicture(const QByteArray &data, const TPictureFormats &formats,
                             const TJpegLimits &limits = TJpegLimits());

// A picture kept for the screen as the decoders gave it (32-bit RGB back to 24-bit, which
// loses nothing); anything else as it is. The writers, the clipboard and a drag take this
// form, so that what they give out does not depend on how the picture was kept.
QImage fnDecodedPicture(const QImage &picture);
