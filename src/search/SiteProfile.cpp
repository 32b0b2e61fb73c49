#include "search/SiteProfile.h"

namespace
{

enum { Yandex = 0, Google = 1, Aport = 2 };

} // namespace

TSiteProfile TSiteProfile::forIndex(int index, const TSiteHosts &hosts)
{
    TSiteProfile p;
    p.m_index = index;
    p.m_hosts = hosts;
    return p;
}

QString TSiteProfile::caption() const
{
    switch (m_index) {
    case Yandex:
        return QStringLiteral("Яндекс");
    case Google:
        return QStringLiteral("Google");
    case Aport:
        return QStringLiteral("Апорт");
    }
    return {};
}

// The keywords go in exactly as typed: the browser encodes the address for the wire.
QString TSiteProfile::firstPage(const QString &keys) const
{
    switch (m_index) {
    case Yandex:
        return QStringLiteral("http://") + m_hosts.yandexHost + QStringLiteral("/yandsearch?text=") + keys;
    case Google:
        return QStringLiteral("http://") + m_hosts.googleHost + QStringLiteral("/search?q=") + keys +
               QStringLiteral("&hl=ru&newwindow=1&gbv=2&tbm=isch&sout=1&biw=1024&bih=563");
    case Aport:
        return QStringLiteral("http://") + m_hosts.aportHost + QStringLiteral("/?site=&r=") + keys +
               QStringLiteral("&thumbs=20&start=&That=pics");
    }
    return {};
}

QString TSiteProfile::nextPage(const QString &keys, int pageCounter) const
{
    switch (m_index) {
    case Yandex:
        return QStringLiteral("http://") + m_hosts.yandexHost + QStringLiteral("/yandsearch?p=") +
               QString::number(pageCounter) + QStringLiteral("&text=") + keys +
               QStringLiteral("&rpt=image&ed=1&tld=ru");
    case Google:
        return QStringLiteral("http://") + m_hosts.googleHost + QStringLiteral("/search?q=") + keys +
               QStringLiteral("&hl=ru&sout=1&biw=1024&bih=563&tbm=isch&sa=N&start=") +
               QString::number(20LL * pageCounter) + QStringLiteral("&ndsp=20");
    case Aport:
        return QStringLiteral("http://") + m_hosts.aportHost + QStringLiteral("/?start=") +
               QString::number(qint64(pageCounter) + 1) + QStringLiteral("&That=pics&r=") + keys +
               QStringLiteral("&thumbs=20&anim=both&color=both&filter=medium&strict=on&orientation=all&site=&size=1p&"
                              "count=20&items_in_row=5");
    }
    return {};
}

bool TSiteProfile::isThumbnail(const QByteArray &imageAddress) const
{
    switch (m_index) {
    case Yandex:
    case Aport:
        return imageAddress.contains(m_hosts.yandexThumbs.toUtf8() + "/i?id=") && imageAddress.contains("//im");
    case Google:
        return imageAddress.contains("." + m_hosts.googleThumbs.toUtf8() + "/images?q=tbn:ANd9Gc");
    }
    return true;
}

std::optional<QByteArray> TSiteProfile::source(const QByteArray &decodedLink, int sourceCount) const
{
    QByteArray rest;
    switch (m_index) {
    case Yandex: {
        const QByteArray marker = "&p=" + QByteArray::number(sourceCount) + "&img_url=";
        const qsizetype at = decodedLink.indexOf(marker);
        if (at < 0)
            return std::nullopt;
        rest = decodedLink.mid(at + marker.size());
        const qsizetype amp = rest.indexOf('&');
        if (amp >= 0)
            rest.truncate(amp);
        break;
    }
    case Google: {
        static const QByteArray marker = "?imgurl=http://";
        const qsizetype at = decodedLink.indexOf(marker);
        if (at < 0)
            return std::nullopt;
        rest = decodedLink.mid(at + marker.size());
        const qsizetype end = rest.indexOf("&imgrefurl=");
        rest = end >= 0 ? rest.left(end) : QByteArray();
        break;
    }
    case Aport: {
        static const QByteArray marker = "&url=http://";
        const qsizetype at = decodedLink.indexOf(marker);
        if (at < 0)
            return std::nullopt;
        rest = decodedLink.mid(at + marker.size());
        break;
    }
    default:
        rest = decodedLink;
    }
    return QByteArray("http://") + rest;
}
