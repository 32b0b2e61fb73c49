#pragma once
#include <QByteArray>

// Small JPEG files for tests, written with libjpeg. The picture is a gradient whose
// colours depend on the seed, so two seeds give different files.
QByteArray fnMakeJpeg(int width, int height, bool grey = false, int seed = 0, int quality = 85);

// The same file with its frame header claiming another size (nothing else changes).
QByteArray fnJpegWithDeclaredSize(const QByteArray &jpeg, int width, int height);

// A flat grey progressive file whose last scan is repeated until the file holds `scans`
// scans (a decoder warns about the repeats and reads them all): a few bytes a scan, each
// costing a pass over the whole picture.
QByteArray fnJpegWithScans(int width, int height, int scans);
