/*
 * Builds the short texts that describe a picture by its number, size and address; the functions
 * are independent and keep no state.
 */
#include "core/PictureCaption.h"

QString fnPictureCaption(int number, int height, int width)
{
    return QStringLiteral("(%1) %2 х %3").arg(number).arg(height).arg(width);
}

QString fnSourceHint(const QString &address, QSize sourceSize)
{
    // Without a usable size the address stands alone.
    if (address.isEmpty() || sourceSize.width() <= 0 || sourceSize.height() <= 0)
        return address;
    // One pass: an address may hold "%20".
    return QStringLiteral("%1   %2 × %3")
        .arg(address, QString::number(sourceSize.width()), QString::number(sourceSize.height()));
}
