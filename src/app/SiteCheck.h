#pragma once
#include "app/SearchAdapters.h"
#include "platform/io/HttpClient.h"
#include "platform/ui/WebBrowser.h"
#include "search/SearchRun.h"
#include "search/SiteProfile.h"

#include <QList>
#include <QString>

class TSiteCatalog;

// How one service's health check went, step by step, in the user's words.
struct TSiteCheckRow {
    QString site;
    QString page;       // "да", or "нет" when the result page did not load
    QString detector;   // the question the service asked instead of results, or "нет"
    QString token;      // "найден", "не найден", or "—" when the profile needs none
    QString results;    // results read of those wanted: "30 из 30"
    QString thumbnails; // thumbnails decoded of those wanted
    QString sources;    // sources that answered of those asked
    bool ok = false;
    QString step; // "исправен", or the step that failed
};

// Runs each profile's canary query as a search would, on a hidden page of its own, and
// asks the first sources whether they answer.
class TSiteChecker final : private TSearchHost
{
public:
    explicit TSiteChecker(const TSiteHosts &hosts);
    ~TSiteChecker();
    TSiteChecker(const TSiteChecker &) = delete;
    TSiteChecker &operator=(const TSiteChecker &) = delete;

    TSiteCheckRow check(const TSiteData &data);
    QList<TSiteCheckRow> checkAll(const TSiteCatalog &sites);
    // The rows as a table of plain text, a header line first, for a terminal or a report.
    static QString table(const QList<TSiteCheckRow> &rows);

private:
    bool stopRequested() const override { return false; }
    void pagePhase(TPagePhase) override {}
    void waitTurn() override;
    void pictureAdded() override;
    void pump() override;

    TSiteHosts m_hosts;
    TWebBrowser m_browser;
    THttpClient m_client;
    THttpClient m_sources;
    TBrowserPage m_page{m_browser};
    TThreadedThumbnailFetcher m_fetcher{m_client};
};

// "lumora --check-sites": every profile of the list checked, the table on standard output;
// 0 when every one passed, 1 otherwise.
int fnCheckSitesCommand();
