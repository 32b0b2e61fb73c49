#pragma once
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

// Where the services live: the entries "<Id>Host" and "<Id>Thumbs" of the "Sites" settings
// section, so that a service that moved, or a local one, can be followed. Empty: the
// profile's own.
struct TSiteHosts {
    // The classic services' entries by name, as the demo and the tests set them.
    QString yandexHost;
    QString googleHost;
    QString aportHost;
    QString yandexThumbs;
    QString googleThumbs;
    // Every other entry, by its key ("BingHost").
    QMap<QString, QString> entries;

    QString value(const QString &key) const;
    void setValue(const QString &key, const QString &value);
};

// The classic entries of the "Sites" settings section, each with the member it fills.
struct TSiteHostEntry {
    const char *name;
    QString TSiteHosts::*host;
};
inline constexpr TSiteHostEntry kSiteHostEntries[] = {
    {"YandexHost", &TSiteHosts::yandexHost},     {"GoogleHost", &TSiteHosts::googleHost},
    {"AportHost", &TSiteHosts::aportHost},       {"YandexThumbs", &TSiteHosts::yandexThumbs},
    {"GoogleThumbs", &TSiteHosts::googleThumbs},
};

// How a profile's requests go out.
enum class TSiteTransport {
    Classic, // plain HTTP, no redirect, the old request form
    Web,     // HTTPS verified, redirects within the site, HTTP/2, Referer
};

// Thumbnail formats a profile accepts.
enum class TPictureFormat { Jpeg, Png, Webp, Gif };

// A page a profile knows by its look: the run ends there with a hint that says which.
struct TSiteDetector {
    enum class TKind { Captcha, Consent, NothingFound, ScriptsRequired, RateLimited };
    TKind kind = TKind::Captcha;
    QString address;     // a regular expression the page's address matches
    QString headerName;  // a response header ...
    QString headerValue; // ... whose value matches this regular expression
    QString selector;    // a CSS selector the document has an element for
};

// A session key a result page carries and the later requests need: the first capture of
// the first of the patterns that matches the page's source.
struct TSiteToken {
    QString name; // its name in the page state: {state.<name>} in an address, state.<name> in a script
    QStringList patterns;
    bool required = true; // a page without it ends the run
    QString fallback;     // the value when the page has none and it is not required
};

// A filter the service offers (size, type, colour, ...): each choice is the part of the
// request that asks for it, put where the profile's addresses say {filter.<id>}.
struct TSiteFilterChoice {
    QString id;
    QString name;  // shown in the menu
    QString value; // as it goes into the request
};
struct TSiteFilter {
    QString id;
    QString name;
    QList<TSiteFilterChoice> choices;
};

// What a health check of the service asks of it: a canary query, and the results it must
// give (that many at least, so many of them with thumbnails that decode and sources that
// answer).
struct TSiteCheck {
    QString query = QStringLiteral("кот");
    int results = 10;
    int thumbnails = 3;
    int sources = 3;
};

// One search service as its profile file describes it; see docs/site-profiles.md.
struct TSiteData {
    QString id;       // lower case letters, digits, "-" and "_"; the settings key is built from it
    QString name;     // shown in the site list
    QString host;     // the result pages' host, with port
    QString thumbs;   // the domain the thumbnail filter accepts
    QString thumbsOf; // another profile whose Thumbs entry this one follows when it has none
    QString firstPage;
    QString nextPage;
    qint64 pageStart = 1; // the page counter of the first next page ...
    qint64 pageStep = 1;  // ... and how much it grows
    // Classic harvest: a thumbnail's address holds all of these; the source is cut out of a
    // link after `sourceAfter` up to `sourceUntil` (the rest when that is absent, nothing
    // when `sourceUntilRequired`), behind `sourcePrefix`.
    QStringList thumbnailContains;
    QString sourceAfter;
    QString sourceUntil;
    bool sourceUntilRequired = false;
    QString sourcePrefix;
    // Or a script run on each result page that returns the results itself.
    QString script;
    TSiteTransport transport = TSiteTransport::Classic;
    QList<TPictureFormat> formats{TPictureFormat::Jpeg};
    QList<TSiteDetector> detectors;
    QList<TSiteToken> tokens;
    // Later pages are asked for by the script itself, run again on the first page with the
    // page state, instead of a navigation to nextPage.
    bool nextByScript = false;
    QList<TSiteFilter> filters;
    TSiteCheck check;
    QStringList notes; // where the profile's assumptions come from; never read by the program
    QString file;      // where it was read from
};

// Everything that differs between the search services. A profile without data is that of
// "no site": no page addresses, every image passes, every link is a source.
class TSiteProfile
{
public:
    // The classic services 0 (Яндекс), 1 (Google), 2 (Апорт); any other index: no site.
    static TSiteProfile forIndex(int index, const TSiteHosts &hosts = TSiteHosts());
    static TSiteProfile fromData(const TSiteData &data, const TSiteHosts &hosts = TSiteHosts());

    bool isSite() const { return m_data.has_value(); }
    QString caption() const;
    QString id() const;
    const TSiteData *data() const { return m_data ? &*m_data : nullptr; }

    // Empty when there is no site.
    QString firstPage(const QString &keys) const;
    // {state.<name>} takes the page state's value, percent-encoded.
    QString nextPage(const QString &keys, int pageCounter, const QMap<QString, QString> &state = {}) const;

    // The chosen filters, by filter id the choice's id; unknown ones are ignored.
    void setFilters(const QMap<QString, QString> &chosen) { m_filters = chosen; }
    QMap<QString, QString> filters() const { return m_filters; }
    // What {filter.<id>} stands for with the chosen filters: "" for a filter not chosen.
    QString filterValue(const QString &filterId) const;

    bool isThumbnail(const QByteArray &imageAddress) const;
    // The source address cut out of a decoded link, or nothing.
    std::optional<QByteArray> source(const QByteArray &decodedLink, int sourceCount) const;

    // An address of this service's as its host entries move it: one on the result pages'
    // host, or on the thumbnail domain or a host under it, gets the entry's host and port,
    // keeping its scheme and the rest. Any other address, every one when the entries are
    // the profile's own, and every one of a classic profile stays as it is.
    QByteArray moved(const QByteArray &address) const;

    bool hasScript() const { return m_data && !m_data->script.isEmpty(); }
    TSiteTransport transport() const { return m_data ? m_data->transport : TSiteTransport::Classic; }
    QList<TPictureFormat> formats() const
    {
        return m_data ? m_data->formats : QList<TPictureFormat>{TPictureFormat::Jpeg};
    }

private:
    QString expand(const QString &pattern, const QString &keys, qint64 page,
                   const QMap<QString, QString> &state = {}) const;

    std::optional<TSiteData> m_data;
    QMap<QString, QString> m_filters;
    QString m_host;
    QString m_thumbs;
};

// The settings key of a profile's entry: "bing" and "Host" give "BingHost".
QString fnSiteHostKey(const QString &id, const QString &what);
