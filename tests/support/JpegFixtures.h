#pragma once
#include <QByteArray>

// Small JPEG files for tests, written with libjpeg. The picture is a gradient whose
// colours depend on the seed, so two seeds give different files.
QByteArray fnMakeJpeg(int width, int height, bool grey = false, int seed = 0, int quality = 85);

// The same file with its frame header claiming another size (nothing else changes).
QByteArray fnJpegWithDeclaredSize(const QByteArray &jpeg, int width, int height);
