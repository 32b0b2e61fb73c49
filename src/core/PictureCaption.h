#pragma once
#include <QSize>
#include <QString>

// "(n) H х W": the picture's number from 1, then height before width.
QString fnPictureCaption(int number, int height, int width);

// The address panel's hint: the source address, and beside it the source's size "W × H" when
// the results said it.
QString fnSourceHint(const QString &address, QSize sourceSize);
