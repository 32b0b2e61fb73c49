/*
 * Turns the loosely typed answers of page scripts into bounded, checked values and works on the
 * addresses, tokens and site signs that come with them. An answer passes through
 * fnCheckScriptAnswer(), which hands its list to fnCheckScriptResults(), where fnAddress() and
 * fnSide() check the single fields. Accepted results can then be told apart by fnResultKey().
 * fnDetectorSelectors() and fnDetectPage() must be given the same detectors in the same order,
 * because selector hits are matched by position alone. The functions share no state except the
 * compiled expressions, which each thread keeps for itself.
 */
#include "search/PageScript.h"

#include <QHash>
#include <QRegularExpression>
#include <QVariantMap>

#include <QUrl>
#include <algorithm>

namespace
{

bool fnWebAddress(const QByteArray &a)
{
    // Eight characters are enough for the longer prefix, so a long address is not copied whole to
    // be lower-cased.
    const QByteArray lower = a.left(8).toLower();
    return lower.startsWith("http://") || lower.startsWith("https://");
}

// The limit counts UTF-8 bytes after trimming, not characters. Nothing is converted to a string
// first: a number or a list gives no address.
std::optional<QByteArray> fnAddress(const QVariant &v, qsizetype max)
{
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    const QByteArray a = v.toString().trimmed().toUtf8();
    if (a.isEmpty() || a.size() > max)
        return std::nullopt;
    // No line ends or other controls: they would change the request.
    for (const char c : a) {
        // Without the cast, bytes of non-ASCII letters would be negative where char is signed, and
        // would be refused as controls.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::nullopt;
    }
    return a;
}

// A side in pixels, or 0 for unknown: missing, not a number, negative or above 65535. The range is
// checked before the cast, since an int cannot hold every double; 640.9 becomes 640.
int fnSide(const QVariant &v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok && d >= 0 && d <= 65535 ? int(d) : 0;
}

} // namespace

// Stops at the first entry without a usable thumbnail or source: the results before it are
// returned together with a problem, so a caller can have both. Entries beyond maxResults are
// ignored without a problem. An entry that is not a map reads as an empty one and fails the same
// check.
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
        const QVariantMap m = list[i].toMap();
        TScriptResult r;
        const QVariant thumb = m.value(QStringLiteral("thumbnail"));
        const bool data = thumb.toString().startsWith(QLatin1String("data:"), Qt::CaseInsensitive);
        // A data address carries the picture itself, so it has its own limit. Only the thumbnail
        // may be one; the source must be a web address.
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
        // Bing marks the words it matched with U+E000 and U+E001; they are no text.
        QString title = m.value(QStringLiteral("title")).toString();
        title.remove(QChar(0xE000)).remove(QChar(0xE001));
        r.title = title.left(limits.maxTitle);
        const QVariant id = m.value(QStringLiteral("id"));
        // An id of another type, such as a list or a boolean, is left empty, and fnResultKey()
        // then goes by the source.
        if (id.typeId() == QMetaType::QString || id.typeId() == QMetaType::Double || id.typeId() == QMetaType::Int ||
            id.typeId() == QMetaType::LongLong)
            r.id = id.toString().left(limits.maxTitle);
        // The page is optional: an unusable one is left out and the result stays.
        const std::optional<QByteArray> page = fnAddress(m.value(QStringLiteral("page")), limits.maxAddress);
        if (page && fnWebAddress(*page))
            r.page = *page;
        const QVariantList more = m.value(QStringLiteral("sources")).toList();
        // Skipped copies count towards the entries looked at, so a long list of bad ones ends too:
        // with maxSources 5, at most 20 are examined and 5 kept.
        for (qsizetype k = 0;
             k < more.size() && k < 4 * qsizetype(limits.maxSources) && r.sources.size() < limits.maxSources; ++k) {
            const QVariantMap copy = more[k].toMap();
            const std::optional<QByteArray> url = fnAddress(copy.value(QStringLiteral("url")), limits.maxAddress);
            if (!url || !fnWebAddress(*url) || *url == r.source)
                continue;
            const int w = fnSide(copy.value(QStringLiteral("width"))), h = fnSide(copy.value(QStringLiteral("height")));
            // A size needs both sides; 800 by 0 becomes the invalid QSize.
            r.sources.append({*url, w > 0 && h > 0 ? QSize(w, h) : QSize()});
        }
        out += r;
    }
    return out;
}

// Accepts a bare list, or a map with results, state and a last mark. An error in the map goes
// first: whatever results stand beside it are not read.
TScriptAnswer fnCheckScriptAnswer(const QVariant &answer, QString &problem, const TScriptLimits &limits)
{
    TScriptAnswer out;
    problem.clear();
    if (answer.typeId() == QMetaType::QVariantList) {
        // Counts what the script offered, not what passed: of 50 entries with the tenth unusable,
        // and a limit of at least 50, entries is 50 and results holds 9.
        out.entries = int(std::min<qsizetype>(answer.toList().size(), limits.maxResults));
        out.results = fnCheckScriptResults(answer, problem, limits);
        return out;
    }
    if (answer.typeId() != QMetaType::QVariantMap) {
        problem = QStringLiteral("скрипт страницы вернул не список результатов");
        return out;
    }
    const QVariantMap m = answer.toMap();
    const QVariant error = m.value(QStringLiteral("error"));
    // A script may always send the field: null means no error.
    if (error.isValid() && !error.isNull()) {
        const QString kind = error.toString();
        if (kind == QLatin1String("structure"))
            out.error = TScriptAnswer::TError::Structure;
        else if (kind == QLatin1String("token"))
            out.error = TScriptAnswer::TError::Token;
        else if (kind == QLatin1String("refused"))
            out.error = TScriptAnswer::TError::Refused;
        else {
            problem = QStringLiteral("скрипт страницы сообщил о неизвестном шаге \"%1\"").arg(kind.left(40));
            return out;
        }
        out.detail = m.value(QStringLiteral("detail")).toString().left(limits.maxTitle);
        const int status = m.value(QStringLiteral("status")).toInt();
        // A missing or non-numeric status converts to 0 as well, so 0 stands for unknown.
        out.status = status >= 100 && status <= 999 ? status : 0;
        return out;
    }
    const QVariant results = m.value(QStringLiteral("results"));
    if (results.typeId() != QMetaType::QVariantList) {
        problem = QStringLiteral("скрипт страницы вернул не список результатов");
        return out;
    }
    out.entries = int(std::min<qsizetype>(results.toList().size(), limits.maxResults));
    out.results = fnCheckScriptResults(results, problem, limits);
    const QVariantMap state = m.value(QStringLiteral("state")).toMap();
    // A few short values: they go into addresses.
    for (auto it = state.cbegin(); it != state.cend() && out.state.size() < 32; ++it) {
        // Pairs that are too long are skipped without a problem and take none of the 32 places.
        // The map runs in key order, so beyond 32 the last keys are dropped.
        const QString value = it.value().toString();
        if (it.key().size() <= 40 && value.size() <= 2048)
            out.state.insert(it.key(), value);
    }
    out.last = m.value(QStringLiteral("last")).toBool();
    return out;
}

// Patterns are tried in order, each at its first match only. The value is the first capture group,
// so a pattern without one never yields a token.
std::optional<QString> fnFindToken(const QString &text, const QStringList &patterns)
{
    for (const QString &pattern : patterns) {
        const QRegularExpression re(pattern);
        if (!re.isValid())
            continue;
        const QRegularExpressionMatch match = re.match(text);
        if (!match.hasMatch())
            continue;
        const QString value = match.captured(1);
        if (value.isEmpty() || value.size() > 512)
            continue;
        // Printable ASCII only, without characters that would cut a value short in an address: "&"
        // ends a parameter and "#" starts the fragment.
        const bool plain = std::all_of(value.cbegin(), value.cend(), [](QChar c) {
            return c.unicode() > 0x20 && c.unicode() < 0x7F && c != QLatin1Char('&') && c != QLatin1Char('"') &&
                   c != QLatin1Char('\'') && c != QLatin1Char('<') && c != QLatin1Char('>') && c != QLatin1Char('#') &&
                   c != QLatin1Char('\\');
        });
        if (plain)
            return value;
    }
    return std::nullopt;
}

// A form for comparing addresses, not for requesting them: http becomes https, ports 80 and 443
// and the fragment go, and an empty path becomes "/". The query stays, and so does the letter case
// of the path. An invalid address comes back as its own text, so it still serves as a key.
QString fnNormalisedAddress(const QByteArray &address)
{
    QUrl url = QUrl::fromEncoded(address.trimmed(), QUrl::TolerantMode);
    if (!url.isValid())
        return QString::fromUtf8(address);
    QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http"))
        scheme = QStringLiteral("https");
    url.setScheme(scheme);
    url.setHost(url.host().toLower());
    if (url.port() == 80 || url.port() == 443)
        url.setPort(-1);
    url.setFragment(QString());
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    // Fully decoded where that changes nothing, upper-case escapes elsewhere.
    return QString::fromUtf8(url.adjusted(QUrl::NormalizePathSegments).toEncoded());
}

QString fnResultKey(const TScriptResult &result)
{
    // The prefixes keep an id from ever equalling an address.
    if (!result.id.isEmpty())
        return QStringLiteral("id:") + result.id;
    return QStringLiteral("source:") + fnNormalisedAddress(result.source);
}

// 429 and 202 count as throttling on any page. Any other status, 0 included, does so only on the
// first: 403 gives true there and false on a later page.
bool fnRefusalIsThrottling(int status, bool laterPage)
{
    if (status == 429 || status == 202)
        return true;
    return !laterPage;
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
    // Refuses a large text before memory is spent on decoding it. The base64 estimate runs high:
    // 4000 characters give 3003 for 3000 real bytes, which the extra 3 lets through at a limit of
    // 3000. The exact size is checked after decoding.
    if (most > maxBytes + 3)
        return std::nullopt;
    QByteArray bytes;
    if (base64) {
        // A malformed text fails as a whole instead of having its bad characters skipped.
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

// Detectors without a selector leave no gap: if only the second and third have one, hit 0 belongs
// to the second.
QStringList fnDetectorSelectors(const QList<TSiteDetector> &detectors)
{
    QStringList out;
    for (const TSiteDetector &d : detectors) {
        if (!d.selector.isEmpty())
            out += d.selector;
    }
    return out;
}

namespace
{

// A detector's expression compiled once: each page of a run is matched against the same few.
const QRegularExpression &fnExpression(const QString &pattern)
{
    // One cache for each thread, so no lock is needed. The reference returned holds only until the
    // next call, which may clear or regrow the table.
    thread_local QHash<QString, QRegularExpression> compiled;
    if (compiled.size() > 64)
        compiled.clear();
    auto it = compiled.find(pattern);
    if (it == compiled.end())
        it = compiled.insert(pattern, QRegularExpression(pattern));
    return *it;
}

} // namespace

// The first detector in list order with any sign present decides, so the order is the priority.
// Address, header and selector are alternatives; one is enough.
std::optional<TSiteDetector::TKind> fnDetectPage(const QList<TSiteDetector> &detectors, const QString &address,
                                                 const QList<QPair<QByteArray, QByteArray>> &headers,
                                                 const QList<bool> &selectorHits)
{
    qsizetype selector = 0;
    for (const TSiteDetector &d : detectors) {
        bool hit = false;
        if (!d.address.isEmpty() && fnExpression(d.address).match(address).hasMatch())
            hit = true;
        if (!d.headerName.isEmpty()) {
            for (const auto &[name, value] : headers) {
                // Header names compare without case. An empty headerValue asks only that the
                // header is there.
                if (name.compare(d.headerName.toUtf8(), Qt::CaseInsensitive) == 0 &&
                    (d.headerValue.isEmpty() || fnExpression(d.headerValue).match(QString::fromUtf8(value)).hasMatch()))
                    hit = true;
            }
        }
        if (!d.selector.isEmpty()) {
            // A list of hits shorter than the selectors counts as no hit for the rest.
            if (selectorHits.value(selector, false))
                hit = true;
            // Advances for each detector with a selector, hit or not, to stay in step with
            // fnDetectorSelectors().
            ++selector;
        }
        if (hit)
            return d.kind;
    }
    return std::nullopt;
}
