#pragma once
#include <QByteArray>
#include <QImage>

// Decodes a whole JPEG file at full size: colour files to a 24-bit image, greyscale
// files to an 8-bit indexed image with a grey colour table. Throws LumoraError with the
// text "JPEG error #N" (N being the decoder's message code) when the data is not a
// decodable JPEG file.
QImage fnDecodeJpeg(const QByteArray &data);
