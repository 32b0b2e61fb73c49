#pragma once
#include <QString>

// "(n) H х W": the picture's number from 1, then height before width.
QString fnPictureCaption(int number, int height, int width);
