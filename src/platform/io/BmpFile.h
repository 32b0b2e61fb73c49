#pragma once
#include <QByteArray>
#include <QString>

class QImage;

// A bitmap as a Windows BMP: 14-byte file header, 40-byte information header, a 256-entry
// colour table for 8-bit pictures, bottom-up rows padded to 4 bytes, BGR order. 8-bit
// indexed pictures stay 8-bit; every other format is written with 24 bits per pixel.
QByteArray fnBmpBytes(const QImage &bitmap);

// Writes the bitmap into the file (an existing one is replaced only once the whole bitmap
// is written); throws LumoraError on failure. The content is a BMP whatever the name's
// extension.
void prWriteBmpFile(const QImage &bitmap, const QString &fileName);
