#pragma once
#include "search/SearchPage.h"
#include "search/ThumbnailFetcher.h"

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

private:
    TWebBrowser &m_browser;
};

// The run's thumbnail downloads over the HTTP client's side-by-side transfers.
class THttpThumbnailFetcher final : public TThumbnailFetcher
{
public:
    explicit THttpThumbnailFetcher(THttpClient &http) : m_http(http) {}

    TId start(const QByteArray &address, const TFetchLimits &limits) override;
    std::vector<TEnd> poll(int waitMs) override;
    void cancel(TId id) override;

private:
    THttpClient &m_http;
};
