#include "search/SiteProfile.h"

TSiteProfile TSiteProfile::forIndex(int index, const TSiteHosts &hosts)
{
    TSiteProfile p;
    p.m_index = index;
    p.m_hosts = hosts;
    return p;
}

QString TSiteProfile::caption() const { return {}; }
QString TSiteProfile::firstPage(const QString &) const { return {}; }
QString TSiteProfile::nextPage(const QString &, int) const { return {}; }
bool TSiteProfile::isThumbnail(const QByteArray &) const { return true; }
std::optional<QByteArray> TSiteProfile::source(const QByteArray &decodedLink, int) const
{
    return QByteArray("http://") + decodedLink;
}
