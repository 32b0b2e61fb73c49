#pragma once
#include "core/PictureLook.h"

#include <QImage>

// A decoded thumbnail in the terms its look is compared by (core/PictureLook.h); safe on
// the threads that decode.

// Its brightness, one byte a pixel.
TGreyGrid fnGreyGrid(const QImage &picture);
// The mean chroma of each quarter.
TPictureTint fnPictureTint(const QImage &picture);
// Hash, size and tint; a null picture gives an empty look, which matches nothing.
TPictureLook fnPictureLook(const QImage &picture);
