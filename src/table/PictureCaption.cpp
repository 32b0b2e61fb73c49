/*
 * Formats a picture's caption: 3, 90, 120 give "(3) 90 х 120".
 */
#include "table/PictureCaption.h"

QString fnPictureCaption(int number, int height, int width)
{
    return QStringLiteral("(%1) %2 х %3").arg(number).arg(height).arg(width);
}
