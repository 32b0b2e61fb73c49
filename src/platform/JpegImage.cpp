/*
 * Throws LumoraError for every input, so no call returns an image.
 */
#include "platform/JpegImage.h"

#include "platform/Errors.h"

QImage fnDecodeJpeg(const QByteArray &) { throw LumoraError("JPEG error #0"); }
