#pragma once
#include "platform/HttpClient.h"
#include "search/SearchPage.h"
#include "search/ThumbnailFetcher.h"

#include <functional>

class THttpClient;
class TWebBrowser;

// The run's page over the hidden browser.
class TBrowserPage final : public TSearchPage
{
public:
    explicit TBrowserPage(TWebBrowser &browser) : m_browser(browser) {}

    void navigate(const QString &url) override;
    int readyState() const override;
    bool hasDocument() const override;
    QString loadError() const override;
    TItems images(const TRead &read) override;
    TItems links(const TRead &read) override;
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

// The run's thumbnail downloads over the HTTP client's side-by-side transfers.
class THttpThumbnailFetcher final : public TThumbnailFetcher
{
public:
    explicit THttpThumbnailFetcher(THttpClient &http) : m_http(http) {}

    // How the thumbnails go out: the transport of the run's profile; a web one names the
    // page the thumbnails are on as their Referer.
    THttpPolicy policy;
    std::function<QByteArray()> Referer;

    TId start(const QByteArray &address, const TFetchLimits &limits) override;
    std::vector<TEnd> poll(int waitMs) override;
    void cancel(TId id) override;

private:
    THttpClient &m_http;
};
