#pragma once
#include <QByteArray>
#include <QString>

class QImage;

// A picture in one of the formats the save offers: "bmp" (the BMP writer's bytes),
// "png", "jpeg" (quality 95), "tiff" (both lossless, through Qt's writers) or "gif"
// (through giflib; its palette holds the picture's own colours when there are at most
// 256, else the nearest 256). A picture kept in the screen's 32 bits is written as its
// decoded 24 (fnDecodedPicture). Throws LumoraError when the format cannot be written.
QByteArray fnPictureBytes(const QImage &picture, const QByteArray &format);

// Writes them into the file (an existing one is replaced only once all is written);
// throws LumoraError on failure.
void prWritePictureFile(const QImage &picture, const QString &fileName, const QByteArray &format);
