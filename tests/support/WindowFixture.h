#pragma once
#include "core/PictureList.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>

class TfmLumora;

// Puts pictures into the main window's lists as a finished search run leaves them:
// captions numbered from 1, one source address each, table laid out and enabled.
void prFillPictures(TfmLumora &window, const QList<QSize> &sizes);

// A solid picture of the given size and colour (24-bit, as the decoder gives colour files).
QImage fnSolidBitmap(QSize size, QColor colour);

// Removes the settings file a window in this test process would read, so that every
// test starts from the defaults.
void prRemoveSettingsFile();
