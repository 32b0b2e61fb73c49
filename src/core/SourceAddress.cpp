#include "core/SourceAddress.h"

#include <QUrl>

namespace
{

bool fnUnreserved(uchar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int fnHex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void fnAppendEscaped(QByteArray &out, uchar c)
{
    static const char digits[] = "0123456789ABCDEF";
    out.append('%');
    out.append(digits[c >> 4]);
    out.append(digits[c & 15]);
}

// Escapes of characters that need none decoded, the others' hex in upper case, and bytes
// that may not stand in an address (spaces, controls, anything past ASCII, a "%" that
// starts no escape) escaped.
QByteArray fnNormalPercent(const QByteArray &part)
{
    QByteArray out;
    out.reserve(part.size());
    for (qsizetype i = 0; i < part.size(); ++i) {
        const uchar c = uchar(part[i]);
        if (c == '%' && i + 2 < part.size() && fnHex(part[i + 1]) >= 0 && fnHex(part[i + 2]) >= 0) {
            const uchar decoded = uchar(fnHex(part[i + 1]) * 16 + fnHex(part[i + 2]));
            if (fnUnreserved(decoded))
                out.append(char(decoded));
            else
                fnAppendEscaped(out, decoded);
            i += 2;
        } else if (c <= 0x20 || c >= 0x7F || c == '%' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
                   c == '`' || c == '{' || c == '|' || c == '}') {
            fnAppendEscaped(out, c);
        } else {
            out.append(char(c));
        }
    }
    return out;
}

// "." and ".." segments resolved as a server does (RFC 3986, 5.2.4).
QByteArray fnWithoutDotSegments(const QByteArray &path)
{
    QByteArrayList out;
    const QByteArrayList segments = path.split('/');
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QByteArray &segment = segments[i];
        const bool last = i + 1 == segments.size();
        if (segment == ".") {
            if (last)
                out.append(QByteArray());
        } else if (segment == "..") {
            if (out.size() > 1)
                out.removeLast();
            if (last)
                out.append(QByteArray());
        } else {
            out.append(segment);
        }
    }
    return out.join('/');
}

// A parameter's name as its text, escapes decoded, for comparing with the tracking names.
QByteArray fnParameterName(const QByteArray &parameter)
{
    const qsizetype equals = parameter.indexOf('=');
    return QByteArray::fromPercentEncoding(equals < 0 ? parameter : parameter.left(equals)).toLower();
}

bool fnTracking(const QByteArray &name, const QList<QByteArray> &trackingParameters)
{
    for (const QByteArray &tracking : trackingParameters) {
        const QByteArray lower = tracking.toLower();
        if (lower.endsWith('*') ? name.startsWith(lower.chopped(1)) : name == lower)
            return true;
    }
    return false;
}

int fnDefaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("http"))
        return 80;
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("ftp"))
        return 21;
    return -1;
}

} // namespace

QList<QByteArray> fnCommonTrackingParameters()
{
    return {"utm_*", "fbclid", "gclid", "dclid", "msclkid", "yclid", "ysclid", "_openstat", "mc_cid", "mc_eid"};
}

QByteArray fnNormalSourceAddress(const QByteArray &address, const QList<QByteArray> &trackingParameters)
{
    const QByteArray trimmed = address.trimmed();
    // The query and fragment are taken apart here, not by QUrl, so that their escapes stay
    // as they were given until they are put in one form.
    const qsizetype hash = trimmed.indexOf('#');
    const QByteArray withoutFragment = hash < 0 ? trimmed : trimmed.left(hash);
    const qsizetype question = withoutFragment.indexOf('?');
    const QByteArray query = question < 0 ? QByteArray() : withoutFragment.mid(question + 1);
    QUrl url = QUrl::fromEncoded(question < 0 ? withoutFragment : withoutFragment.left(question), QUrl::TolerantMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return address;
    if (url.port() == fnDefaultPort(url.scheme()))
        url.setPort(-1);

    QByteArray out = url.scheme().toLatin1() + "://" + url.authority(QUrl::FullyEncoded).toLatin1();
    const QByteArray path = fnWithoutDotSegments(fnNormalPercent(url.path(QUrl::FullyEncoded).toLatin1()));
    out += path.isEmpty() ? QByteArray("/") : path;
    QByteArrayList kept;
    for (const QByteArray &parameter : query.split('&')) {
        if (parameter.isEmpty() || fnTracking(fnParameterName(parameter), trackingParameters))
            continue;
        kept.append(fnNormalPercent(parameter));
    }
    if (!kept.isEmpty())
        out += '?' + kept.join('&');
    return out;
}
