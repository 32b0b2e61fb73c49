#pragma once
#include "platform/io/HttpClient.h"
#include "search/SearchPage.h"
#include "search/ThumbnailFetcher.h"

#include <memory>

class QNetworkCookie;
class THttpClient;
class TWebBrowser;

// The run's page over the hidden browser.
class TBrowserPage final : public TSearchPage
{
public:
    explicit TBrowserPage(TWebBrowser &browser) : m_browser(browser) {}

    void navigate(const QString &url) override;
    void preload(const QString &url) override;
    int readyState() const override;
    void imagesAtReady(const std::optional<TRead> &read) override;
    bool hasDocument() const override;
    QString loadError() const override;
    TItems images(const TRead &read) override;
    TItems links(const TRead &read) override;
    void linksAhead(const TRead &read) override;
    quint64 changes() const override;
    void stop() override;
    QString address() const override;
    QList<bool> selectors(const QStringList &selectors, const TRead &read) override;
    QVariant script(const QString &body, const TRead &read) override;
    void setLimits(int loadMs, qint64 memoryBytes) override;
    TLimit limit() const override;

private:
    TWebBrowser &m_browser;
};

// The run's thumbnail downloads on a thread of their own, with a client of their own, and
// their decoding in a pool of one thread a core: the caller's thread only starts, collects and cancels,
// and never waits on a lock for longer than a queue takes. The cookies of `home` go with
// the thumbnails, and what their servers set is back in it once the fetcher has finished.
class TThreadedThumbnailFetcher final : public TThumbnailFetcher
{
public:
    explicit TThreadedThumbnailFetcher(THttpClient &home);
    ~TThreadedThumbnailFetcher();
    // Threads of its decoding pool: one a core, at least 3.
    static int decoderThreads();
    TThreadedThumbnailFetcher(const TThreadedThumbnailFetcher &) = delete;
    TThreadedThumbnailFetcher &operator=(const TThreadedThumbnailFetcher &) = delete;

    // How the thumbnails go out: the transport of the run's profile; a web one names the
    // page each attempt gives as its Referer.
    THttpPolicy policy;

    TId start(const QByteArray &address, const TFetchLimits &limits) override;
    std::vector<TEnd> poll(int waitMs) override;
    std::vector<TEnd> pollInEventLoop(int waitMs) override;
    void cancel(TId id) override;
    void decodeAs(const TPictureFormats &formats, const TJpegLimits &limits) override;
    void setLooks(bool looks) override;
    void finish() override;
    // A cookie that came meanwhile (the browser's): it goes with the next requests.
    void addCookie(const QNetworkCookie &cookie);
    // Started and neither reported by poll() nor cancelled.
    int transfers() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
