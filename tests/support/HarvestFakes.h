#pragma once
// The search run's page and fetcher as scripts: result pages as lists of images and links,
// thumbnails by address with scripted outcomes. No browser, no network.
#include "JpegFixtures.h"

#include "core/Errors.h"
#include "platform/io/JpegImage.h"
#include "platform/io/PictureImage.h"
#include "search/FetchWindow.h"
#include "search/SearchRun.h"
#include "search/SiteProfile.h"

#include <QMap>
#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace
{

const QByteArray kThumbs = "thumbs.localhost";

// Picture n on host n % hosts.
QByteArray fnThumbUrl(int n, int hosts = 1)
{
    return "http://im" + QByteArray::number(n % hosts) + "." + kThumbs + "/i?id=" + QByteArray::number(n);
}
QByteArray fnSourceUrl(int n)
{
    return "http://src.localhost/pictures/" + QByteArray::number(n) + ".jpg";
}
// A Yandex-style link to picture n's source.
QByteArray fnSourceLink(int n)
{
    return "http://yandex.localhost/yandsearch?text=x&p=" + QByteArray::number(n) +
           "&img_url=src.localhost%2Fpictures%2F" + QByteArray::number(n) + ".jpg&rpt=simage";
}
QByteArray fnThumbBody(int n)
{
    return fnMakeJpeg(60 + n % 4 * 20, 40 + n % 3 * 10, n % 5 == 4, n);
}

// Result pages as lists of images and links, one per navigation; later navigations get a
// page without any. Reads can be made to fail, to change the page, or to stop.
class TScriptedPage final : public TSearchPage
{
public:
    struct TPage {
        QList<QByteArray> images;
        QList<QByteArray> links;
    };
    QList<TPage> pages;
    int current = -1;
    quint64 changeCount = 0;
    int imageReads = 0; // of the current page
    int linkReads = 0;
    QList<int> imageReadsPerPage;
    // Asked before each read; may throw, change `changeCount`, or set a stop.
    std::function<void(bool images, const TRead &read)> beforeRead;
    QList<TRead> linkReadsSeen;

    // Pictures already added when each navigation was asked for.
    QList<int> navigatedAt;
    const TPictureList *pictures = nullptr;

    void navigate(const QString &) override
    {
        if (current >= 0)
            imageReadsPerPage.append(imageReads);
        ++current;
        imageReads = 0;
        navigatedAt.append(pictures ? int(pictures->size()) : -1);
    }
    QString address() const override { return QStringLiteral("http://yandex.localhost/page%1").arg(current); }
    // Pictures already added when the next pages were asked for out of sight, and which.
    QList<int> preloadedAt;
    QStringList preloaded;
    void preload(const QString &url) override
    {
        preloadedAt.append(pictures ? int(pictures->size()) : -1);
        preloaded.append(url);
    }
    // The page script's answer for the current page.
    std::function<QVariant()> scriptResults;
    // The document's source, for a read of its session keys; every script body run.
    QString source;
    QStringList scriptBodies;
    QVariant script(const QString &body, const TRead &) override
    {
        scriptBodies.append(body);
        if (body.contains(QLatin1String("outerHTML")))
            return QVariantMap{{QStringLiteral("source"), source}};
        return scriptResults ? scriptResults() : QVariant();
    }
    int readyState() const override { return 4; }
    bool hasDocument() const override { return true; }
    QString loadError() const override { return {}; }
    TItems images(const TRead &read) override
    {
        ++imageReads;
        if (beforeRead)
            beforeRead(true, read);
        return {page().images, false};
    }
    TItems links(const TRead &read) override
    {
        ++linkReads;
        linkReadsSeen.append(read);
        if (beforeRead)
            beforeRead(false, read);
        return {page().links, false};
    }
    quint64 changes() const override { return changeCount; }
    void stop() override {}
    void setLimits(int, qint64) override {}
    TLimit limit() const override { return TLimit::None; }

private:
    TPage page() const { return current >= 0 && current < pages.size() ? pages[current] : TPage(); }
};

// Thumbnails by address: each attempt takes the next scripted outcome (the last one stays),
// and the ends come back newest first, so that the run must put them in order itself. An
// attempt with a window waits for its turn as the threaded fetcher's does; only those gone
// out count as started and in flight.
class TFakeFetcher final : public TThumbnailFetcher
{
public:
    struct TOutcome {
        bool ok = true;
        QByteArray body; // ok: empty means the thumbnail's own
        TRunEnd::TFailure failure = TRunEnd::TFailure::Other;
        int status = 0;
        qint64 activeMs = 1;
    };
    QMap<QByteArray, QList<TOutcome>> script;
    QStringList started;     // addresses, one per attempt, as they went out
    QByteArrayList referers; // the page each attempt named
    int mostInFlight = 0;
    int mostOnOneHost = 0;

    TId start(const QByteArray &address, const TFetchLimits &limits) override
    {
        const TId id = m_next++;
        if (limits.window > 0) {
            m_window.ask(id, limits.place, limits.host, limits.window);
            m_waiting.emplace(id, std::make_pair(address, limits));
            sendTurns();
        } else {
            send(id, address, limits);
        }
        return id;
    }
    std::vector<TEnd> poll(int) override
    {
        // Nothing out and nothing allowed out: the run would wait for ever.
        if (m_inFlight.empty() && !m_waiting.empty() && ++m_stalls > 1000) {
            ADD_FAILURE() << "an attempt waits for a turn that never comes";
            m_stalls = 0;
            for (const auto &[id, w] : std::map(m_waiting))
                send(id, w.first, w.second);
            m_waiting.clear();
        }
        std::vector<TEnd> ends;
        for (auto it = m_inFlight.rbegin(); it != m_inFlight.rend(); ++it) {
            const QByteArray &address = it->second.first;
            QList<TOutcome> &outcomes = script[address];
            TOutcome o = outcomes.isEmpty() ? TOutcome() : outcomes.first();
            if (outcomes.size() > 1)
                outcomes.removeFirst();
            TEnd end;
            end.id = it->first;
            // A time-out costs what the attempt was allowed.
            end.activeMs = o.failure == TRunEnd::TFailure::TimeOut
                               ? std::min<qint64>(o.activeMs, it->second.second.deadlineMs)
                               : o.activeMs;
            if (o.ok) {
                end.body = o.body.isEmpty() ? fnThumbBody(address.mid(address.indexOf("id=") + 3).toInt()) : o.body;
                m_window.arrived(end.id);
            } else {
                end.failed = true;
                end.failure = o.failure;
                end.status = o.status;
                end.reason = QStringLiteral("scripted");
                m_window.failed(end.id);
            }
            ends.push_back(std::move(end));
        }
        m_inFlight.clear();
        sendTurns();
        return ends;
    }
    void cancel(TId id) override
    {
        m_inFlight.erase(id);
        m_waiting.erase(id);
        m_window.drop(id);
    }
    int inFlight() const { return int(m_inFlight.size() + m_waiting.size()); }

private:
    void send(TId id, const QByteArray &address, const TFetchLimits &limits)
    {
        started << QString::fromLatin1(address);
        referers << limits.referer;
        m_inFlight.emplace(id, std::make_pair(address, limits));
        mostInFlight = std::max(mostInFlight, int(m_inFlight.size()));
        const QByteArray host = address.left(address.indexOf('/', 7));
        int onHost = 0;
        for (const auto &[other, flight] : m_inFlight)
            onHost += flight.first.startsWith(host + '/') ? 1 : 0;
        mostOnOneHost = std::max(mostOnOneHost, onHost);
    }
    void sendTurns()
    {
        for (const TId id : m_window.take()) {
            const auto w = m_waiting.find(id);
            if (w == m_waiting.end())
                continue;
            const auto [address, limits] = w->second;
            m_waiting.erase(w);
            send(id, address, limits);
        }
    }

    TId m_next = 1;
    int m_stalls = 0;
    std::map<TId, std::pair<QByteArray, TFetchLimits>> m_inFlight;
    std::map<TId, std::pair<QByteArray, TFetchLimits>> m_waiting;
    TFetchWindow m_window;
};

// "H" a page is harvested, "L" the next one loads, "+" a picture was added.
class TRecordingHost final : public TSearchHost
{
public:
    TScriptedPage scripted;
    TFakeFetcher fake;
    QString trace;
    bool stop = false;
    std::function<void(int count)> onPicture;
    TPictureList *pictures = nullptr;

    TSearchPage &page() { return scripted; }
    TThumbnailFetcher &fetcher() { return fake; }
    bool stopRequested() const override { return stop; }
    void pagePhase(TPagePhase phase) override { trace += phase == TPagePhase::Loading ? u'L' : u'H'; }
    void waitTurn() override {}
    void pictureAdded() override
    {
        trace += u'+';
        if (onPicture)
            onPicture(int(pictures->size()));
    }
    void pump() override {}
};

TSiteHosts fnHosts()
{
    TSiteHosts hosts;
    hosts.yandexHost = QStringLiteral("yandex.localhost");
    hosts.yandexThumbs = QString::fromLatin1(kThumbs);
    return hosts;
}

// Pages of `perPage` thumbnails each with their links, after a logo and a home link.
QList<TScriptedPage::TPage> fnPages(int pages, int perPage, int hosts = 1)
{
    QList<TScriptedPage::TPage> all;
    for (int p = 0; p < pages; ++p) {
        TScriptedPage::TPage page;
        page.images << "http://yandex.localhost/logo.jpg";
        page.links << "http://yandex.localhost/";
        for (int i = 0; i < perPage; ++i) {
            page.images << fnThumbUrl(p * perPage + i, hosts);
            page.links << fnSourceLink(p * perPage + i);
        }
        all << page;
    }
    return all;
}

} // namespace
