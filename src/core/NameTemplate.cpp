/*
 * Turns a pattern with brace fields into one file name, and checks such a pattern beforehand. Both
 * public functions go through fnExpand, which walks the pattern once, copies plain text and asks
 * fnField for the value of each field. An empty optional means the pattern itself is wrong, while
 * an empty string is a good value that is merely not known. Only after expansion is the whole name
 * trimmed and cut, so the limit on a single field and the limit on the name apply one after the
 * other.
 */
#include "core/NameTemplate.h"

#include <QRegularExpression>

#include <optional>

namespace
{

// Counted in UTF-8 bytes, not characters: 255 bytes hold only 127 Cyrillic letters of two bytes
// each.
constexpr int kNameBytes = 255;
// A field's share of a name, so that a long title leaves room for the rest.
constexpr int kFieldBytes = 120;

bool fnRefused(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7F || QStringLiteral("/\\:*?\"<>|").contains(c);
}

QString fnCutToBytes(QString text, int bytes)
{
    // At whole characters, never between the halves of a surrogate pair.
    while (text.toUtf8().size() > bytes)
        text.chop(text.size() >= 2 && text.back().isLowSurrogate() ? 2 : 1);
    return text;
}

// Replacement comes before simplified(), so a tab or line break turns into "_" and is not folded
// into a space; runs of spaces shrink to one.
QString fnCleanPart(const QString &text)
{
    QString part;
    for (QChar c : text)
        part.append(fnRefused(c) ? QLatin1Char('_') : c);
    return fnCutToBytes(part.simplified(), kFieldBytes);
}

// The value of one field, or nothing when the field is unknown.
std::optional<QString> fnField(const QString &name, const QString &format, const TNameFields &f)
{
    // Zero or less gives an empty value, not an error. With n = 7 the formats "03" and "3" both
    // give "007"; a format that does not match, such as "12", is ignored and gives "7". A number
    // longer than the width is never cut.
    auto number = [&format](int n) -> QString {
        if (n <= 0)
            return QString();
        static const QRegularExpression width(QStringLiteral("^0?([1-9])$"));
        const QRegularExpressionMatch m = width.match(format);
        const int digits = m.hasMatch() ? m.captured(1).toInt() : 0;
        return QStringLiteral("%1").arg(n, digits, 10, QLatin1Char('0'));
    };
    if (name == QLatin1String("n"))
        return number(f.n);
    if (name == QLatin1String("width"))
        return number(f.width);
    if (name == QLatin1String("height"))
        return number(f.height);
    // From here on the fields take no format, so "{title:5}" is refused like an unknown field.
    if (!format.isEmpty())
        return std::nullopt;
    if (name == QLatin1String("keys"))
        return fnCleanPart(f.keys);
    if (name == QLatin1String("service"))
        return fnCleanPart(f.service);
    if (name == QLatin1String("title"))
        return fnCleanPart(f.title);
    if (name == QLatin1String("host"))
        return fnCleanPart(f.host.toLower());
    if (name == QLatin1String("date"))
        return f.date.isValid() ? f.date.toString(Qt::ISODate) : QString();
    if (name == QLatin1String("ext")) {
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,8}$"));
        return plain.match(f.ext).hasMatch() ? f.ext.toLower() : QStringLiteral("jpg");
    }
    return std::nullopt;
}

// The template's text with its fields filled; nothing, with `error` set, when it cannot be.
std::optional<QString> fnExpand(const QString &pattern, const TNameFields &fields, QString *error)
{
    QString out;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // Doubled braces must be tested before single ones: "{{n}}" gives the text "{n}", not the
        // number.
        if (c == QLatin1Char('{') && i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('{')) {
            out.append(c);
            ++i;
        } else if (c == QLatin1Char('}') && i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('}')) {
            out.append(c);
            ++i;
        } else if (c == QLatin1Char('{')) {
            const qsizetype close = pattern.indexOf(QLatin1Char('}'), i);
            if (close < 0) {
                if (error)
                    *error = QStringLiteral("в шаблоне не закрыта скобка { на месте %1").arg(i + 1);
                return std::nullopt;
            }
            const QString inside = pattern.mid(i + 1, close - i - 1);
            const qsizetype colon = inside.indexOf(QLatin1Char(':'));
            const QString name = colon < 0 ? inside : inside.left(colon);
            const QString format = colon < 0 ? QString() : inside.mid(colon + 1);
            const std::optional<QString> value = fnField(name, format, fields);
            if (!value) {
                if (error)
                    *error = QStringLiteral("неизвестное поле шаблона {%1}; есть {keys}, {n}, {n:03}, {service}, "
                                            "{title}, {width}, {height}, {host}, {date}, {ext}")
                                 .arg(inside.left(40));
                return std::nullopt;
            }
            // The value goes straight to the output and is not scanned again, so braces inside a
            // title stay plain text.
            out.append(*value);
            i = close;
        } else if (c == QLatin1Char('}')) {
            if (error)
                *error = QStringLiteral("в шаблоне лишняя скобка } на месте %1").arg(i + 1);
            return std::nullopt;
        } else if (c == QLatin1Char('/') || c == QLatin1Char('\\')) {
            if (error)
                *error = QStringLiteral("шаблон задаёт имя файла, а не папку: в нём нет места для «%1»").arg(c);
            return std::nullopt;
        } else {
            out.append(fnRefused(c) ? QLatin1Char('_') : c);
        }
    }
    return out;
}

} // namespace

QString fnCheckNameTemplate(const QString &pattern)
{
    if (pattern.trimmed().isEmpty())
        return QStringLiteral("шаблон имени файла пуст");
    QString error;
    TNameFields sample;
    sample.n = 1;
    sample.ext = QStringLiteral("jpg");
    // Only the pattern decides the outcome: the sample's unset fields expand to empty text, and
    // the error stays empty on success.
    fnExpand(pattern, sample, &error);
    return error;
}

QString fnNameFromTemplate(const QString &pattern, const TNameFields &fields)
{
    std::optional<QString> name = fnExpand(pattern, fields, nullptr);
    // The dereference below relies on the default template always expanding, so it may use known
    // fields only.
    if (!name)
        name = fnExpand(kDefaultNameTemplate, fields, nullptr);
    QString whole = name->trimmed();
    // A leading dot would hide the file; trailing dots and spaces are lost on other systems.
    while (whole.startsWith(QLatin1Char('.')))
        whole.remove(0, 1);
    while (whole.endsWith(QLatin1Char('.')) || whole.endsWith(QLatin1Char(' ')))
        whole.chop(1);
    // The end (its extension) is kept when the name must be cut.
    const qsizetype dot = whole.lastIndexOf(QLatin1Char('.'));
    // At most ten characters with the dot count as an extension; a longer tail is cut like the
    // rest.
    const QString ext = dot > 0 && whole.size() - dot <= 10 ? whole.mid(dot) : QString();
    QString base = dot > 0 && !ext.isEmpty() ? whole.left(dot) : whole;
    // For ".jpg" the base gets 255 - 4 = 251 bytes. The cut may end on a space, hence the second
    // trim.
    base = fnCutToBytes(base, kNameBytes - int(ext.toUtf8().size())).trimmed();
    if (base.isEmpty())
        base = QStringLiteral("картинка");
    return base + ext;
}
