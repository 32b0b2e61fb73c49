#include "core/BulkRules.h"

#include <QUrl>

#include <algorithm>

namespace
{

// Names stay within 255 bytes of UTF-8 with room for "_NNN (NN).ext".
constexpr int kStemBytes = 200;

bool fnRefused(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7F || QStringLiteral("/\\:*?\"<>|").contains(c);
}

} // namespace

QString fnFileStem(const QString &keywords)
{
    QString stem;
    for (QChar c : keywords)
        stem.append(fnRefused(c) ? QLatin1Char('_') : c);
    stem = stem.trimmed();
    while (stem.endsWith(QLatin1Char('.')) || stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    // Cut at whole characters, never between the halves of a surrogate pair.
    while (stem.toUtf8().size() > kStemBytes) {
        stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
    }
    // The cut may end at a dot or a space as well.
    stem = stem.trimmed();
    while (stem.endsWith(QLatin1Char('.')) || stem.endsWith(QLatin1Char(' ')))
        stem = stem.chopped(1).trimmed();
    if (stem.isEmpty() || stem == QLatin1String(".") || stem == QLatin1String(".."))
        return QStringLiteral("картинка");
    return stem;
}

QString fnSourceFileExt(const QByteArray &contentType, const QString &address)
{
    static const std::pair<const char *, const char *> types[] = {{"image/jpeg", "jpg"},
                                                                  {"image/pjpeg", "jpg"},
                                                                  {"image/jpg", "jpg"},
                                                                  {"image/png", "png"},
                                                                  {"image/gif", "gif"},
                                                                  {"image/webp", "webp"},
                                                                  {"image/bmp", "bmp"},
                                                                  {"image/x-ms-bmp", "bmp"},
                                                                  {"image/tiff", "tif"},
                                                                  {"image/avif", "avif"},
                                                                  {"image/svg+xml", "svg"},
                                                                  {"image/x-icon", "ico"},
                                                                  {"image/vnd.microsoft.icon", "ico"},
                                                                  {"image/heic", "heic"}};
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    for (const auto &[name, ext] : types)
        if (type == name)
            return QString::fromLatin1(ext);
    const QString path = QUrl(address, QUrl::TolerantMode).path();
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        const QString ext = last.mid(dot + 1).toLower();
        // ASCII letters and digits only: a pattern's "$" would let a final line break by.
        const bool plain = !ext.isEmpty() && ext.size() <= 5 && std::all_of(ext.begin(), ext.end(), [](QChar c) {
            return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        });
        if (plain)
            return ext == QLatin1String("jpeg") ? QStringLiteral("jpg") : ext;
    }
    return QStringLiteral("jpg");
}

QString fnNumberedFileName(const QString &stem, int number, const QString &ext)
{
    return stem + QLatin1Char('_') + QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0')) + QLatin1Char('.') + ext;
}

QString fnFreeFileName(const QString &name, const std::function<bool(const QString &)> &taken)
{
    if (!taken(name))
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    // The loop ends only when the callback returns false, so it must do so for some number.
    for (int n = 2;; ++n) {
        const QString candidate = base + QStringLiteral(" (%1)").arg(n) + ext;
        if (!taken(candidate))
            return candidate;
    }
}

std::vector<int> fnPicturesToAct(const std::vector<int> &marked, int current, int count)
{
    std::vector<int> result;
    for (int i : marked)
        if (i >= 0 && i < count)
            result.push_back(i);
    // unique() removes equal neighbours only, so the sort has to come first. With count 4, the
    // marks 3, 1, 3, 9 become 1, 3.
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    // This also applies when marks were given but all of them lay outside the range.
    if (result.empty() && current >= 0 && current < count)
        result.push_back(current);
    return result;
}

QByteArray fnCsvField(QByteArray field)
{
    // A leading formula sign would make a spreadsheet run the page's text.
    if (!field.isEmpty() && QByteArray("=+-@").contains(field.front()))
        field.prepend('\'');
    // Quoting comes after the apostrophe is added, so that it lands inside the quotes: =a,"b"
    // becomes "'=a,""b""".
    if (field.contains(',') || field.contains('"') || field.contains('\n') || field.contains('\r'))
        return '"' + field.replace("\"", "\"\"") + '"';
    return field;
}

QByteArray fnAddressListCsv(const QList<TAddressRow> &rows)
{
    QByteArray csv = QStringLiteral("Номер,Адрес миниатюры,Адрес исходной картинки,Ширина,Высота,Размер исходной "
                                    "картинки")
                         .toUtf8();
    const bool groups = std::any_of(rows.begin(), rows.end(), [](const TAddressRow &row) {
        return !row.otherSources.isEmpty() || row.services.size() > 1;
    });
    csv += groups ? QStringLiteral(",Другие источники,Сервисы\r\n").toUtf8() : QByteArray("\r\n");
    for (const TAddressRow &row : rows) {
        csv += QByteArray::number(row.number) + ',' + fnCsvField(row.thumbnail) + ',' + fnCsvField(row.source) + ',' +
               QByteArray::number(row.width) + ',' + QByteArray::number(row.height) + ',' +
               (row.sourceBytes ? QByteArray::number(*row.sourceBytes) : QByteArray());
        if (groups)
            csv += ',' + fnCsvField(row.otherSources.join('\n')) + ',' +
                   fnCsvField(row.services.join(QStringLiteral(", ")).toUtf8());
        csv += "\r\n";
    }
    return csv;
}

QString fnShortPath(const QString &path, const QString &home)
{
    if (!home.isEmpty() && home != QLatin1String("/") && (path == home || path.startsWith(home + QLatin1Char('/'))))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}
