/*
 * Turns a page script's answer into checked results, unpacks data: addresses and decides which
 * detector recognises a page. Addresses of an entry pass through fnAddress for form and length,
 * then fnWebAddress for the scheme. fnDetectorSelectors and fnDetectPage belong together: the hits
 * given to the second must be in the order of the list from the first. No state is kept between
 * calls.
 */
#include "search/PageScript.h"

#include <QRegularExpression>
#include <QUrl>

namespace
{

bool fnWebAddress(const QByteArray &a)
{
    const QByteArray lower = a.left(8).toLower();
    return lower.startsWith("http://") || lower.startsWith("https://");
}

std::optional<QByteArray> fnAddress(const QVariant &v, qsizetype max)
{
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    // Trimming comes first, so line ends around the address are dropped and only those inside it
    // refuse it. The limit counts UTF-8 bytes, not characters.
    const QByteArray a = v.toString().trimmed().toUtf8();
    if (a.isEmpty() || a.size() > max)
        return std::nullopt;
    // No line ends or other controls: they would change the request.
    for (const char c : a) {
        // Where char is signed, bytes from 0x80 up would be negative and count as controls without
        // the cast, refusing every non-ASCII address.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::nullopt;
    }
    return a;
}

int fnSide(const QVariant &v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    // The range is checked before the cast, since converting a double that does not fit an int is
    // undefined. NaN fails the comparisons and gives 0; 640.7 gives 640.
    return ok && d >= 0 && d <= 65535 ? int(d) : 0;
}

} // namespace

QList<TScriptResult> fnCheckScriptResults(const QVariant &answer, QString &problem, const TScriptLimits &limits)
{
    QList<TScriptResult> out;
    problem.clear();
    if (answer.typeId() != QMetaType::QVariantList) {
        problem = QStringLiteral("скрипт страницы вернул не список результатов");
        return out;
    }
    const QVariantList list = answer.toList();
    for (qsizetype i = 0; i < list.size() && out.size() < limits.maxResults; ++i) {
        // An entry that is not a map becomes an empty one and is refused below for its missing
        // addresses.
        const QVariantMap m = list[i].toMap();
        TScriptResult r;
        const QVariant thumb = m.value(QStringLiteral("thumbnail"));
        const bool data = thumb.toString().startsWith(QLatin1String("data:"), Qt::CaseInsensitive);
        const std::optional<QByteArray> thumbnail = fnAddress(thumb, data ? limits.maxDataAddress : limits.maxAddress);
        const std::optional<QByteArray> source = fnAddress(m.value(QStringLiteral("source")), limits.maxAddress);
        if (!thumbnail || (!data && !fnWebAddress(*thumbnail)) || !source || !fnWebAddress(*source)) {
            problem =
                QStringLiteral("результат %1 скрипта страницы без годного адреса миниатюры или источника").arg(i + 1);
            break;
        }
        r.thumbnail = *thumbnail;
        r.source = *source;
        r.width = fnSide(m.value(QStringLiteral("width")));
        r.height = fnSide(m.value(QStringLiteral("height")));
        r.title = m.value(QStringLiteral("title")).toString().left(limits.maxTitle);
        // Unlike the thumbnail and source, a bad page address costs only this field; the entry
        // stays.
        const std::optional<QByteArray> page = fnAddress(m.value(QStringLiteral("page")), limits.maxAddress);
        if (page && fnWebAddress(*page))
            r.page = *page;
        out += r;
    }
    return out;
}

std::optional<QByteArray> fnDecodeDataAddress(const QByteArray &address, qint64 maxBytes)
{
    if (!address.left(5).toLower().startsWith("data:"))
        return std::nullopt;
    const qsizetype comma = address.indexOf(',');
    if (comma < 0)
        return std::nullopt;
    const QByteArray meta = address.mid(5, comma - 5).toLower();
    const QByteArray payload = address.mid(comma + 1);
    const bool base64 = meta.endsWith(";base64");
    // Never more bytes than the text: base64 gives three for four, percent-encoding one for three.
    const qint64 most = base64 ? (payload.size() / 4 + 1) * 3 : payload.size();
    // The estimate for base64 can be 3 too high: 8 characters give (8 / 4 + 1) * 3 = 9 where at
    // most 6 bytes come out. The slack lets such a payload through to the exact check after
    // decoding.
    if (most > maxBytes + 3)
        return std::nullopt;
    QByteArray bytes;
    if (base64) {
        // With this flag one invalid character refuses the whole payload; by default it would be
        // skipped and the bytes after it would be wrong.
        const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        bytes = *decoded;
    } else {
        bytes = QByteArray::fromPercentEncoding(payload);
    }
    if (bytes.size() > maxBytes)
        return std::nullopt;
    return bytes;
}

QStringList fnDetectorSelectors(const QList<TSiteDetector> &detectors)
{
    QStringList out;
    for (const TSiteDetector &d : detectors) {
        if (!d.selector.isEmpty())
            out += d.selector;
    }
    return out;
}

std::optional<TSiteDetector::TKind> fnDetectPage(const QList<TSiteDetector> &detectors, const QString &address,
                                                 const QList<QPair<QByteArray, QByteArray>> &headers,
                                                 const QList<bool> &selectorHits)
{
    // Counts only detectors with a selector: if the first has just an address and the second a
    // selector, the second reads hit 0.
    qsizetype selector = 0;
    for (const TSiteDetector &d : detectors) {
        bool hit = false;
        // The pattern may match anywhere in the address unless it anchors itself. An empty one is
        // skipped, as it would match every page.
        if (!d.address.isEmpty() && QRegularExpression(d.address).match(address).hasMatch())
            hit = true;
        if (!d.headerName.isEmpty()) {
            for (const auto &[name, value] : headers) {
                if (name.compare(d.headerName.toUtf8(), Qt::CaseInsensitive) == 0 &&
                    (d.headerValue.isEmpty() ||
                     QRegularExpression(d.headerValue).match(QString::fromUtf8(value)).hasMatch()))
                    hit = true;
            }
        }
        if (!d.selector.isEmpty()) {
            // A hit list that is too short or empty reads as no hit.
            if (selectorHits.value(selector, false))
                hit = true;
            // Moves on whether or not there was a hit, to keep later detectors on their own
            // entries.
            ++selector;
        }
        if (hit)
            return d.kind;
    }
    return std::nullopt;
}
