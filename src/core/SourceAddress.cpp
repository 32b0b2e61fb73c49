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
    if (!path.startsWith('.') && !path.contains("/."))
        return path;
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
        const bool prefix = tracking.endsWith('*');
        const QByteArrayView part = prefix ? QByteArrayView(tracking).chopped(1) : QByteArrayView(tracking);
        if ((prefix ? name.size() >= part.size() : name.size() == part.size()) &&
            QByteArrayView(name).first(part.size()).compare(part, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

int fnDefaultPort(QByteArrayView scheme)
{
    if (scheme == "http")
        return 80;
    if (scheme == "https")
        return 443;
    if (scheme == "ftp")
        return 21;
    return -1;
}

bool fnAsciiLetter(uchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool fnAsciiDigit(uchar c)
{
    return c >= '0' && c <= '9';
}

// The characters of a path that QUrl gives back as they were written: the unreserved
// ones, the sub-delimiters, ":", "@", "/" and escapes.
bool fnPlainPathCharacter(uchar c)
{
    return fnUnreserved(c) || c == '/' || c == ':' || c == '@' || c == '!' || c == '$' || c == '&' || c == '\'' ||
           c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=';
}

// The scheme, authority and path of most addresses without QUrl, which costs ten times
// as much: "scheme://host[:port][/path]", the host of ASCII labels (none in ACE form, the
// last starting with a letter, so no IP address) and the path of plain characters and
// whole escapes. False for anything else, which QUrl takes.
bool fnPlainStart(const QByteArray &address, QByteArray &out)
{
    const qsizetype n = address.size();
    qsizetype i = 0;
    if (n == 0 || !fnAsciiLetter(uchar(address[0])))
        return false;
    while (i < n && (fnAsciiLetter(uchar(address[i])) || fnAsciiDigit(uchar(address[i])) || address[i] == '+' ||
                     address[i] == '-' || address[i] == '.'))
        ++i;
    if (i + 2 >= n || address[i] != ':' || address[i + 1] != '/' || address[i + 2] != '/')
        return false;
    const QByteArray scheme = address.left(i).toLower();
    const qsizetype hostAt = i + 3;
    qsizetype at = hostAt;
    qsizetype labelAt = hostAt;
    for (; at < n && address[at] != '/' && address[at] != ':'; ++at) {
        const uchar c = uchar(address[at]);
        if (at == labelAt && n - at >= 4 &&
            QByteArrayView(address).sliced(at, 4).compare("xn--", Qt::CaseInsensitive) == 0)
            return false;
        if (c == '.') {
            // An empty label, or one ending in a hyphen.
            if (at == labelAt || address[at - 1] == '-')
                return false;
            labelAt = at + 1;
        } else if (!(fnAsciiLetter(c) || fnAsciiDigit(c) || (c == '-' && at > labelAt)) || at - labelAt >= 63) {
            return false;
        }
    }
    const qsizetype hostEnd = at;
    if (hostEnd == labelAt || hostEnd - hostAt > 253 || address[hostEnd - 1] == '-' ||
        !fnAsciiLetter(uchar(address[labelAt])))
        return false;
    int port = -1;
    if (at < n && address[at] == ':') {
        ++at;
        const qsizetype portAt = at;
        port = 0;
        while (at < n && fnAsciiDigit(uchar(address[at])) && at - portAt < 5) {
            port = port * 10 + (address[at] - '0');
            ++at;
        }
        if (at == portAt || address[portAt] == '0' || port > 65535 || (at < n && address[at] != '/'))
            return false;
    }
    for (qsizetype k = at; k < n; ++k) {
        const uchar c = uchar(address[k]);
        if (c == '%' ? !(k + 2 < n && fnHex(address[k + 1]) >= 0 && fnHex(address[k + 2]) >= 0)
                     : !fnPlainPathCharacter(c))
            return false;
    }
    out = scheme + "://" + address.mid(hostAt, hostEnd - hostAt).toLower();
    if (port >= 0 && port != fnDefaultPort(scheme))
        out += ':' + QByteArray::number(port);
    const QByteArray path = fnWithoutDotSegments(fnNormalPercent(address.mid(at)));
    out += path.isEmpty() ? QByteArray("/") : path;
    return true;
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
    const QByteArray start = question < 0 ? withoutFragment : withoutFragment.left(question);
    QByteArray out;
    if (!fnPlainStart(start, out)) {
        QUrl url = QUrl::fromEncoded(start, QUrl::TolerantMode);
        if (!url.isValid() || url.isRelative() || url.host().isEmpty())
            return address;
        if (url.port() == fnDefaultPort(url.scheme().toLatin1()))
            url.setPort(-1);
        out = url.scheme().toLatin1() + "://" + url.authority(QUrl::FullyEncoded).toLatin1();
        const QByteArray path = fnWithoutDotSegments(fnNormalPercent(url.path(QUrl::FullyEncoded).toLatin1()));
        out += path.isEmpty() ? QByteArray("/") : path;
    }
    if (query.isEmpty())
        return out;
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
