/*
 * Joins a profile's data with the user's host entries, builds request addresses from its patterns
 * and judges the links that come back. fromData settles the effective host and thumbnail domain
 * once, and expand puts them into each pattern. moved compares an address with the profile's own
 * values and writes in the effective ones. Chosen filters are read at each expansion, so they must
 * be set before an address is asked for.
 */
#include "search/SiteProfile.h"

#include "search/SiteCatalog.h"

#include <QUrl>

QString TSiteHosts::value(const QString &key) const
{
    for (const TSiteHostEntry &entry : kSiteHostEntries) {
        if (key.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return this->*entry.host;
    }
    return entries.value(key);
}

// Walks the same table as value(), so a classic key in any letter case reaches its member. In the
// map it would be hidden, because value() looks at the table first. Keys of the map itself are
// case-sensitive.
void TSiteHosts::setValue(const QString &key, const QString &value)
{
    for (const TSiteHostEntry &entry : kSiteHostEntries) {
        if (key.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0) {
            this->*entry.host = value;
            return;
        }
    }
    entries.insert(key, value);
}

QString fnSiteHostKey(const QString &id, const QString &what)
{
    if (id.isEmpty())
        return what;
    // Only the first letter changes: "my-site" and "Host" give "My-siteHost".
    return id.left(1).toUpper() + id.mid(1) + what;
}

TSiteProfile TSiteProfile::forIndex(int index, const TSiteHosts &hosts)
{
    const QList<TSiteData> &classic = TSiteCatalog::builtIn();
    // The built-in list goes on past the classic three, so the size check alone would let index 3
    // through.
    if (index < 0 || index > 2 || index >= classic.size())
        return TSiteProfile();
    return fromData(classic[index], hosts);
}

TSiteProfile TSiteProfile::fromData(const TSiteData &data, const TSiteHosts &hosts)
{
    TSiteProfile p;
    p.m_data = data;
    const QString host = hosts.value(fnSiteHostKey(data.id, QStringLiteral("Host")));
    p.m_host = host.isEmpty() ? data.host : host;
    QString thumbs = hosts.value(fnSiteHostKey(data.id, QStringLiteral("Thumbs")));
    // Only the other profile's settings entry is borrowed; when that is empty too, this profile's
    // own domain stands.
    if (thumbs.isEmpty() && !data.thumbsOf.isEmpty())
        thumbs = hosts.value(fnSiteHostKey(data.thumbsOf, QStringLiteral("Thumbs")));
    p.m_thumbs = thumbs.isEmpty() ? data.thumbs : thumbs;
    return p;
}

QString TSiteProfile::caption() const
{
    return m_data ? m_data->name : QString();
}

QString TSiteProfile::id() const
{
    return m_data ? m_data->id : QString();
}

// One pass over the pattern, so that keywords holding "{page}" stay as typed.
QString TSiteProfile::filterValue(const QString &filterId) const
{
    if (!m_data)
        return {};
    // Empty when nothing is chosen, which then matches only a choice whose id is empty.
    const QString chosen = m_filters.value(filterId);
    for (const TSiteFilter &f : m_data->filters) {
        if (f.id != filterId)
            continue;
        for (const TSiteFilterChoice &c : f.choices) {
            if (c.id == chosen)
                return c.value;
        }
    }
    return {};
}

// Inserted values are not scanned again. An unknown name or unclosed brace is copied one character
// at a time, so with page 2 "{a{page}" gives "{a2".
QString TSiteProfile::expand(const QString &pattern, const QString &keys, qint64 page,
                             const QMap<QString, QString> &state) const
{
    QString out;
    out.reserve(pattern.size() + keys.size());
    for (qsizetype i = 0; i < pattern.size();) {
        if (pattern[i] == QLatin1Char('{')) {
            const qsizetype close = pattern.indexOf(QLatin1Char('}'), i);
            if (close > i) {
                const QStringView name = QStringView(pattern).mid(i + 1, close - i - 1);
                // Tells a known name with an empty value, which vanishes, from an unknown one,
                // which stays in the text.
                std::optional<QString> value;
                if (name == u"keys")
                    value = keys;
                else if (name == u"host")
                    value = m_host;
                else if (name == u"thumbs")
                    value = m_thumbs;
                else if (name == u"page")
                    value = QString::number(page);
                else if (name.startsWith(u"state."))
                    value = QString::fromLatin1(QUrl::toPercentEncoding(state.value(name.mid(6).toString())));
                else if (name.startsWith(u"filter."))
                    value = filterValue(name.mid(7).toString());
                if (value) {
                    out += *value;
                    i = close + 1;
                    continue;
                }
            }
        }
        out += pattern[i];
        ++i;
    }
    return out;
}

// The keywords go in exactly as typed: the browser encodes the address for the wire.
QString TSiteProfile::firstPage(const QString &keys) const
{
    return m_data ? expand(m_data->firstPage, keys, 0) : QString();
}

QString TSiteProfile::nextPage(const QString &keys, int pageCounter, const QMap<QString, QString> &state) const
{
    if (!m_data)
        return {};
    // Counter 1 gives pageStart itself; with start 10 and step 10, counter 3 gives 30. The counter
    // is widened first so that the arithmetic is not done in int.
    const qint64 page = m_data->pageStart + m_data->pageStep * (qint64(pageCounter) - 1);
    return expand(m_data->nextPage, keys, page, state);
}

bool TSiteProfile::isThumbnail(const QByteArray &imageAddress) const
{
    if (!m_data)
        return true;
    // Every part must occur, in the same letter case; an empty list accepts any image.
    for (const QString &part : m_data->thumbnailContains) {
        if (!imageAddress.contains(expand(part, QString(), 0).toUtf8()))
            return false;
    }
    return true;
}

std::optional<QByteArray> TSiteProfile::source(const QByteArray &decodedLink, int sourceCount) const
{
    if (!m_data)
        return QByteArray("http://") + decodedLink;
    QString after = m_data->sourceAfter;
    after.replace(QStringLiteral("{count}"), QString::number(sourceCount));
    const QByteArray marker = after.toUtf8();
    // An empty marker is found at 0 and keeps the whole link.
    const qsizetype at = decodedLink.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    QByteArray rest = decodedLink.mid(at + marker.size());
    if (!m_data->sourceUntil.isEmpty()) {
        const qsizetype end = rest.indexOf(m_data->sourceUntil.toUtf8());
        // With marker "url=" and end "&", "a?url=x.jpg&b=1" leaves "x.jpg". A missing required end
        // leaves the prefix alone, not nullopt.
        if (end >= 0)
            rest.truncate(end);
        else if (m_data->sourceUntilRequired)
            rest.clear();
    }
    return m_data->sourcePrefix.toUtf8() + rest;
}

QByteArray TSiteProfile::moved(const QByteArray &address) const
{
    // A classic profile's Thumbs entry is a part its filter looks for, not a host.
    if (!m_data || m_data->transport != TSiteTransport::Web)
        return address;
    const qsizetype scheme = address.indexOf("//");
    if (scheme < 0 || (scheme > 0 && address.indexOf(':') != scheme - 1))
        return address;
    const qsizetype start = scheme + 2;
    qsizetype end = start;
    while (end < address.size() && address[end] != '/' && address[end] != '?' && address[end] != '#')
        ++end;
    const QByteArray authority = address.mid(start, end - start).toLower();
    // User information would make "the host" a question of parsing; such an address is no
    // address of the service's.
    if (authority.isEmpty() || authority.contains('@'))
        return address;
    QByteArray to;
    const QByteArray host = m_data->host.toLower().toUtf8();
    const QByteArray thumbs = m_data->thumbs.toLower().toUtf8();
    // The port counts here: an address on another port than the profile's host does not match.
    if (authority == host) {
        to = m_host.toUtf8();
    } else if (!thumbs.isEmpty() && m_thumbs != m_data->thumbs) {
        // The thumbnail domain names hosts, not ports: "tse1.mm.bing.net" is under "mm.bing.net".
        const qsizetype colon = authority.lastIndexOf(':');
        // A colon inside brackets is part of an IPv6 address: "[::1]:8080" is cut to "[::1]",
        // while "[::1]" stays whole.
        const QByteArray name = colon > authority.lastIndexOf(']') && colon >= 0 ? authority.left(colon) : authority;
        // The added dot keeps "notmm.bing.net" from passing as a host under "mm.bing.net".
        if (name == thumbs || name.endsWith("." + thumbs))
            to = m_thumbs.toUtf8();
    }
    if (to.isEmpty() || to.toLower() == authority)
        return address;
    return address.left(start) + to + address.mid(end);
}
