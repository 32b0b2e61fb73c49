#pragma once
#include "core/PictureList.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

class TfmLumora;

// Puts pictures into the main window's lists as a finished search run leaves them:
// captions numbered from 1, one source address each, table laid out and enabled.
void prFillPictures(TfmLumora &window, const QList<QSize> &sizes);

// A solid picture of the given size and colour (24-bit, as the decoder gives colour files).
QImage fnSolidBitmap(QSize size, QColor colour);

// Removes the settings file a window in this test process would read, so that every
// test starts from the defaults.
void prRemoveSettingsFile();

// A control of the window found by its object name, as the user's tools find it; null when
// none of that name and type is there.
template <class T> T *fnPart(const QObject &window, const char *name)
{
    return window.findChild<T *>(QString::fromLatin1(name));
}
