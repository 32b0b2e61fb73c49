/*
 * Works out names, extensions, dialog filters and the written format for saving pictures, from
 * strings alone.
 */
#include "core/SavingRules.h"

QString fnExtractURLFileName(const QString &address)
{
    const qsizetype slash = address.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? address : address.mid(slash + 1);
}

QString fnAddressTooLongText(const QByteArray &address)
{
    // The pieces cannot overlap in an address over the limit, which is far longer than 120 bytes.
    const QString shown = QString::fromUtf8(address.left(80)) + QChar(0x2026) + QString::fromUtf8(address.right(40));
    // The size is rounded up, so 65537 bytes read as 65 КиБ, not as the limit itself. The address
    // is joined on after both arg() calls, which would take a "%20" in it for a place marker.
    return QStringLiteral("Адрес картинки длиннее %1 КиБ (%2 КиБ), она не загружается: ")
               .arg(kMaxSourceAddressBytes / 1024)
               .arg((address.size() + 1023) / 1024) +
           shown;
}

QString fnSourceExtension(const QString &address)
{
    if (!fnExtractURLFileName(address).contains(QLatin1Char('.')))
        return QStringLiteral(".jpeg");
    // "a.png" gives ".png", but "a.jpg:large" gives nothing, since the colon is met before the
    // dot.
    for (qsizetype i = address.size() - 1; i >= 0; --i) {
        const QChar c = address[i];
        if (c == u'.')
            return address.mid(i);
        if (c == u'\\' || c == u':')
            return QString();
    }
    return QString();
}

QString fnPictureDefaultExt()
{
    return QStringLiteral("bmp");
}

QString fnPictureFilter()
{
    return QStringLiteral(
        "Все файлы картинок(*.bmp;*.jpg;*.jpeg;*.gif;*.tif;*.png)|*.bmp;*.jpg;*.jpeg;*.gif;*.tif;*.png|"
        "Файлы картинок(*.bmp)|*.bmp|"
        "Файлы картинок (*.jpg)|*.jpg|"
        "Файлы картинок (*.jpeg)|*.jpeg|"
        "Файлы картинок (*.gif)|*.gif|"
        "Файлы картинок (*.tif)|*.tif|"
        "Файлы картинок (*.png)|*.png");
}

QString fnSourceFilter(const QString &extension)
{
    // The extension brings its own dot: ".png" makes the pattern "*.png".
    return QStringLiteral("Файлы картинок(*") + extension + QStringLiteral(")|*") + extension;
}

QByteArray fnPictureFormat(const QString &fileName)
{
    // The folders are cut off first, so that "pics.v2/photo" counts as having no extension and
    // becomes "bmp".
    const QString name = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (ext == QLatin1String("png"))
        return "png";
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return "jpeg";
    if (ext == QLatin1String("tif") || ext == QLatin1String("tiff"))
        return "tiff";
    if (ext == QLatin1String("gif"))
        return "gif";
    return "bmp";
}
