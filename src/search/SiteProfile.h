#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// Where the three services live. The hosts are settings (section "Sites" of the settings
// file) so that a service that moved, or a local one, can be followed.
struct TSiteHosts {
    QString yandexHost = QStringLiteral("images.yandex.ru");
    QString googleHost = QStringLiteral("www.google.com");
    QString aportHost = QStringLiteral("pics.aport.ru");
    QString yandexThumbs = QStringLiteral("yandex.net");
    QString googleThumbs = QStringLiteral("gstatic.com");
};

// The entries of the "Sites" settings section, each with the host it holds.
struct TSiteHostEntry {
    const char *name;
    QString TSiteHosts::*host;
};
inline constexpr TSiteHostEntry kSiteHostEntries[] = {
    {"YandexHost", &TSiteHosts::yandexHost},     {"GoogleHost", &TSiteHosts::googleHost},
    {"AportHost", &TSiteHosts::aportHost},       {"YandexThumbs", &TSiteHosts::yandexThumbs},
    {"GoogleThumbs", &TSiteHosts::googleThumbs},
};

// Everything that differs between the search services. An index outside 0..2 gives the
// profile of "no site": no page addresses, every image passes, every link is a source.
class TSiteProfile
{
public:
    static TSiteProfile forIndex(int index, const TSiteHosts &hosts = TSiteHosts());

    int index() const { return m_index; }
    bool isSite() const { return m_index >= 0 && m_index <= 2; }
    QString caption() const;

    // Empty when there is no site.
    QString firstPage(const QString &keys) const;
    QString nextPage(const QString &keys, int pageCounter) const;

    bool isThumbnail(const QByteArray &imageAddress) const;
    // The source address ("http://" + remainder) cut out of a decoded link, or nothing.
    std::optional<QByteArray> source(const QByteArray &decodedLink, int sourceCount) const;

private:
    int m_index = -1;
    TSiteHosts m_hosts;
};
