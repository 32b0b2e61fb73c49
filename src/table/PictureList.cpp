/*
 * Captions a picture from its bitmap's own height and width.
 */
#include "table/PictureList.h"

QString fnPictureCaption(int number, const QImage &bitmap)
{
    return QStringLiteral("(%1) %2 х %3").arg(number).arg(bitmap.height()).arg(bitmap.width());
}
