// The search run on its own, through the window's adapters over a real hidden browser and
// HTTP client, against the fake service, and a host that records what the run tells it,
// with no main window.
#include "FakeSearchService.h"
#include "TestMain.h"
#include "Waits.h"
#include "app/SearchAdapters.h"

#include "core/Errors.h"
#include "platform/io/BmpFile.h"
#include "platform/io/HttpClient.h"
#include "platform/io/JpegImage.h"
#include "platform/io/LoopWait.h"
#include "platform/io/PictureFile.h"
#include "platform/io/PictureImage.h"
#include "platform/ui/WebBrowser.h"
#include "search/SearchRun.h"
#include "search/SiteProfile.h"

#include <QBuffer>
#include <QMap>
#include <QNetworkCookie>
#include <QSet>
#include <QTcpServer>
#include <QTest>
#include <functional>

Q_DECLARE_METATYPE(TFakeResponse)

namespace
{

// Records the run as a string: "L" a page is loading, "H" a page is harvested, "+" a
// picture was added.
class TRecordingHost : public TSearchHost
{
public:
    TRecordingHost(TPictureList &pictures) : m_pictures(pictures) {}

    TWebBrowser browserWidget;
    THttpClient client;
    TBrowserPage searchPage{browserWidget};
    TThreadedThumbnailFetcher searchFetcher{client};
    QString trace;
    // Asked after every added picture; true sets the stop request.
    std::function<bool(int count)> stopAfter = [](int) { return false; };
    // Called whenever the run lets the window answer outside its page waits.
    std::function<void()> onPump;
    // Asked with every test of the stop request; true sets it.
    std::function<bool()> stopWhen;
    mutable bool stop = false;

    // A page of the test's own in place of the browser's, when set.
    TSearchPage *pageInstead = nullptr;
    TSearchPage &page() { return pageInstead ? *pageInstead : searchPage; }
    TThumbnailFetcher &fetcher() { return searchFetcher; }
    bool stopRequested() const override
    {
        if (stopWhen && stopWhen())
            stop = true;
        return stop;
    }
    void pagePhase(TPagePhase phase) override
    {
        trace += phase == TPagePhase::Loading ? u'L' : u'H';
        if (onPhase)
            onPhase(phase);
    }
    std::function<void(TPagePhase)> onPhase;
    void waitTurn() override { prLoopWait(25); }
    void pump() override
    {
        if (onPump)
            onPump();
        prLoopYield();
    }
    void pictureAdded() override
    {
        trace += u'+';
        if (stopAfter(int(m_pictures.size())))
            stop = true;
        prLoopYield();
    }

private:
    TPictureList &m_pictures;
};

// The browser's page, counting how often its images are read.
class TCountingPage final : public TSearchPage
{
public:
    explicit TCountingPage(TSearchPage &page) : m_page(page) {}
    int imageReads = 0;
    void navigate(const QString &url) override { m_page.navigate(url); }
    int readyState() const override { return m_page.readyState(); }
    bool hasDocument() const override { return m_page.hasDocument(); }
    QString loadError() const override { return m_page.loadError(); }
    TItems images(const TRead &read) override
    {
        ++imageReads;
        return m_page.images(read);
    }
    TItems links(const TRead &read) override { return m_page.links(read); }
    quint64 changes() const override { return m_page.changes(); }
    void stop() override { m_page.stop(); }
    void setLimits(int loadMs, qint64 memoryBytes) override { m_page.setLimits(loadMs, memoryBytes); }
    TLimit limit() const override { return m_page.limit(); }

private:
    TSearchPage &m_page;
};

// The requests the service saw, one word each: "page:K" for result page K, the number of
// a thumbnail with "+" when it came on another connection than the thumbnail before it,
// and any other path as it is.
QStringList fnRequestWords(const QList<TFakeRequest> &requests)
{
    QStringList words;
    int lastConnection = -1;
    for (const TFakeRequest &r : requests) {
        if (r.path.startsWith("/yandsearch")) {
            const qsizetype p = r.path.indexOf("p=");
            words << QStringLiteral("page:") +
                         (p < 0 ? QStringLiteral("0")
                                : QString::fromLatin1(r.path.mid(p + 2, r.path.indexOf('&', p) - p - 2)));
        } else if (r.path.startsWith("/i?id=")) {
            words << QString::fromLatin1(r.path.mid(6)) +
                         (r.connection != lastConnection ? QStringLiteral("+") : QString());
            lastConnection = r.connection;
        } else {
            words << QString::fromLatin1(r.path);
        }
    }
    return words;
}

// "3+x8" is eight words "3+".
QStringList fnExpandWords(const QString &text)
{
    QStringList words;
    for (const QString &token : text.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype x = token.indexOf(u'x');
        const int times = x < 0 ? 1 : token.mid(x + 1).toInt();
        for (int i = 0; i < times; ++i)
            words << (x < 0 ? token : token.left(x));
    }
    return words;
}

// Each thumbnail asked for, with how often, in number order.
QMap<int, int> fnThumbnailsAsked(const QList<TFakeRequest> &requests)
{
    QMap<int, int> asked;
    for (const TFakeRequest &r : requests) {
        if (r.path.startsWith("/i?id="))
            ++asked[r.path.mid(6).toInt()];
    }
    return asked;
}

// What a run left behind.
struct THarvested {
    TRunEnd end;
    QString error; // the text of what the run threw
    QString trace;
    TPictureList pictures;
    TSourceList sources;
    QList<TFakeRequest> requests;
    int inFlight = 0; // transfers the client still had
};

// How one page of six thumbnails (and a second one for some) misbehaves in a case.
struct TPageCase {
    int max = 100;
    int stopAfter = 0; // the stop is asked for once this many pictures are there; 0: never
    TSearchRun::TLimits limits;
};

TPageCase fnSetUpPageCase(TFakeSearchService &service, const QString &name)
{
    TFakeSearchOptions options;
    options.perPage = 6;
    options.pages = 2;
    options.thumbSizes = {{80, 60}, {120, 90}, {60, 100}, {64, 64}};
    options.greyThumbs = {4};
    service.setOptions(options);
    service.clearResponses();
    service.clearRequests();
    TPageCase c;
    if (name == QLatin1String("fails every attempt")) {
        // Cut short (the connection goes with it) in the middle of the first page; then
        // refused with a status (the connection stays) as the first of the second page.
        TFakeResponse cut = TFakeResponse::own();
        cut.breakAfter = 10;
        service.setResponse("/i?id=3", cut);
        service.setResponse("/i?id=6", TFakeResponse::error(503));
    } else if (name == QLatin1String("fails 8 times, then works")) {
        TFakeResponse fail = TFakeResponse::error(503);
        fail.times = 8;
        service.setResponse("/i?id=2", fail);
    } else if (name == QLatin1String("stop after the third picture")) {
        c.stopAfter = 3;
    } else if (name == QLatin1String("maximum in the middle of a page")) {
        c.max = 4;
    } else if (name == QLatin1String("not a JPEG")) {
        service.setResponse("/i?id=2", TFakeResponse::ok("<html><body>busy</body></html>"));
    } else if (name == QLatin1String("one connection at a time, slow answers")) {
        // Six requests on the wire at once wait up to six answers: longer than a silence or
        // a whole answer may take, but the server is answering all along.
        TFakeResponse turn = TFakeResponse::own();
        turn.inTurn = true;
        turn.delayMs = 250;
        service.setResponse("/i?id=*", turn);
        c.limits.download.stallTimeoutMs = 1000;
        c.limits.download.deadlineMs = 1200;
        c.limits.thumbnailMs = 1200;
    }
    return c;
}

} // namespace

class TestHarvestBrowser : public QObject
{
    Q_OBJECT

    TFakeSearchService service;
    TPictureList pictures;
    std::unique_ptr<TRecordingHost> host;

    TRunEnd harvest(int site, int max, const TSearchRun::TLimits &limits = TSearchRun::TLimits())
    {
        TSearchRun run(*host, host->page(), host->fetcher(), pictures);
        run.limits = limits;
        return run.run(TSiteProfile::forIndex(site, service.siteHosts()), QStringLiteral("кот"), max);
    }

private slots:
    void initTestCase() { QVERIFY(service.start()); }
    void init()
    {
        service.clearResponses();
        service.clearRequests();
        service.setOptions(TFakeSearchOptions());
        pictures.clear();
        host = std::make_unique<TRecordingHost>(pictures);
    }
    void cleanup() { host.reset(); }

    void phasesAndPicturesPageByPage_data()
    {
        QTest::addColumn<int>("perPage");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("trace");
        QTest::addColumn<TRunEnd::TKind>("end");
        // The page after the last one with pictures has none: it ends the run.
        QTest::newRow("three pages, then an empty one")
            << 2 << 3 << 50 << "H++LH++LH++LH" << TRunEnd::TKind::NoPictures;
        QTest::newRow("maximum in the second page") << 3 << 3 << 5 << "H+++LH++" << TRunEnd::TKind::Maximum;
        QTest::newRow("maximum at a page's end") << 2 << 3 << 4 << "H++LH++" << TRunEnd::TKind::Maximum;
    }
    void phasesAndPicturesPageByPage()
    {
        QFETCH(int, perPage);
        QFETCH(int, pages);
        QFETCH(int, max);
        QFETCH(QString, trace);
        QFETCH(TRunEnd::TKind, end);
        TFakeSearchOptions options;
        options.perPage = perPage;
        options.pages = pages;
        service.setOptions(options);

        const TRunEnd ended = harvest(0, max);

        QCOMPARE(host->trace, trace);
        QCOMPARE(ended.kind, end);
        const int count = int(trace.count(u'+'));
        QCOMPARE(int(pictures.size()), count);
        QCOMPARE(pictures.sourced(), count);
        for (int i = 0; i < count; ++i) {
            QCOMPARE(pictures[size_t(i)].source.value_or(QByteArray()), service.sourceUrl(i));
            QCOMPARE(pictures[size_t(i)].bitmap, fnScreenPicture(fnDecodeJpeg(service.thumbnailBody(i))));
        }
    }

    // The decoding threads hand each picture over in the form the window paints without
    // converting it, held by the list alone; grey and large ones keep their smaller form.
    // What the saves, the clipboard and a drag take is the decoded picture as it was.
    void thePicturesComeInTheScreensForm()
    {
        TFakeSearchOptions options;
        options.perPage = 5;
        options.pages = 1;
        options.thumbSizes = {{150, 113}, {80, 60}, {600, 500}, {200, 150}, {120, 90}};
        options.greyThumbs = {1, 4};
        service.setOptions(options);
        const QImage::Format kept[] = {QImage::Format_RGB32, QImage::Format_Indexed8, QImage::Format_RGB888,
                                       QImage::Format_RGB32, QImage::Format_Indexed8};

        harvest(0, 5);

        QCOMPARE(int(pictures.size()), 5);
        for (int i = 0; i < 5; ++i) {
            const QImage &bitmap = pictures[size_t(i)].bitmap;
            const QImage decoded = fnDecodeJpeg(service.thumbnailBody(i));
            QCOMPARE(bitmap.format(), kept[i]);
            QVERIFY(bitmap.isDetached());
            QCOMPARE(fnDecodedPicture(bitmap), decoded);
            QCOMPARE(fnBmpBytes(bitmap), fnBmpBytes(decoded));
            QCOMPARE(fnPictureBytes(bitmap, "png"), fnPictureBytes(decoded, "png"));
        }
    }

    // The thumbnails go with the cookies the window's client holds and those their servers
    // set on the way; the latter are the client's afterwards, for the sources.
    void theThumbnailsKeepTheClientsCookies()
    {
        TFakeSearchOptions options;
        options.perPage = 3;
        service.setOptions(options);
        QNetworkCookie held("held", "1");
        held.setDomain(QStringLiteral("im0.localhost"));
        held.setPath(QStringLiteral("/"));
        host->client.addCookie(held);
        TFakeResponse first = TFakeResponse::own();
        first.addHeader("Set-Cookie", "tub=2; Path=/");
        service.setResponse("/i?id=0", first);
        TSearchRun::TLimits limits;
        limits.connections = 1;

        QCOMPARE(harvest(0, 3, limits).kind, TRunEnd::TKind::Maximum);

        const QList<TFakeRequest> thumbs = service.requestsFor("/i?id=");
        QCOMPARE(thumbs.size(), 3);
        QCOMPARE(thumbs[0].header("Cookie"), QByteArray("held=1"));
        QCOMPARE(thumbs[1].header("Cookie"), QByteArray("held=1; tub=2"));
        QCOMPARE(thumbs[2].header("Cookie"), QByteArray("held=1; tub=2"));
        service.clearRequests();
        QByteArray body;
        QBuffer out(&body);
        out.open(QIODevice::WriteOnly);
        host->client.get(service.thumbnailUrl(TFakeSite::Yandex, 1), out);
        QCOMPARE(service.requestsFor("/i?id=").value(0).header("Cookie"), QByteArray("held=1; tub=2"));
    }

    void aStopAfterThePictureEndsThePageWithItsLinks()
    {
        TFakeSearchOptions options;
        options.perPage = 6;
        service.setOptions(options);
        host->stopAfter = [](int count) { return count == 3; };

        QCOMPARE(harvest(2, 100).kind, TRunEnd::TKind::Stopped);

        QCOMPARE(host->trace, QStringLiteral("H+++"));
        QCOMPARE(pictures.sources(), (TSourceList{service.sourceUrl(0), service.sourceUrl(1), service.sourceUrl(2)}));
        // The next page may have been asked for out of sight since the first picture; it was
        // never harvested.
        QVERIFY(service.requestsFor("/?").size() <= 2);
    }

    void everyAttemptStartsAFreshBody()
    {
        // Two attempts break off inside the picture data; the third brings it whole.
        TFakeResponse cut = TFakeResponse::own();
        cut.breakAfter = service.thumbnailBody(0).size() / 2;
        cut.times = 2;
        service.setResponse(service.thumbnailPath(TFakeSite::Yandex, 0), cut);

        harvest(0, 1);

        QCOMPARE(service.requestsFor(service.thumbnailPath(TFakeSite::Yandex, 0)).size(), 3);
        QCOMPARE(int(pictures.size()), 1);
        QCOMPARE(pictures[0].bitmap, fnScreenPicture(fnDecodeJpeg(service.thumbnailBody(0))));
    }

    void aPageWithoutThumbnailsSaysHowManyImagesItHad_data()
    {
        QTest::addColumn<QByteArray>("page"); // empty: the service's own page, its logo only
        QTest::addColumn<int>("images");
        QTest::newRow("a logo only") << QByteArray() << 1;
        QTest::newRow("no image") << QByteArray("<html><body><a href='/x'>x</a></body></html>") << 0;
        QTest::newRow("images elsewhere")
            << QByteArray("<html><body><img src='/a.jpg'><img src='/b.jpg'><img src='/c.jpg'></body></html>") << 3;
    }
    void aPageWithoutThumbnailsSaysHowManyImagesItHad()
    {
        QFETCH(QByteArray, page);
        QFETCH(int, images);
        TFakeSearchOptions options;
        options.pages = 0;
        service.setOptions(options);
        if (!page.isEmpty())
            service.setResponse("/yandsearch*", TFakeResponse::ok(page));
        const TRunEnd end = harvest(0, 10);
        QCOMPARE(end.kind, TRunEnd::TKind::NoPictures);
        QCOMPARE(end.images, images);
    }

    void aThumbnailThatFailsEveryAttemptSaysWhy_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<TRunEnd::TFailure>("failure");
        QTest::addColumn<int>("status");
        QTest::newRow("HTTP status") << "status" << TRunEnd::TFailure::Status << 503;
        QTest::newRow("refused connection") << "refused" << TRunEnd::TFailure::Connect << 0;
        QTest::newRow("no answer") << "silent" << TRunEnd::TFailure::TimeOut << 0;
        QTest::newRow("broken off") << "cut" << TRunEnd::TFailure::Transfer << 0;
        // Slow answers cost attempts, not the time-outs' share of the thumbnail's time.
        QTest::newRow("HTTP status, late") << "late status" << TRunEnd::TFailure::Status << 503;
    }
    void aThumbnailThatFailsEveryAttemptSaysWhy()
    {
        QFETCH(QString, answer);
        QFETCH(TRunEnd::TFailure, failure);
        QFETCH(int, status);
        QByteArray address = service.thumbnailUrl(TFakeSite::Yandex, 0);
        const QByteArray path = service.thumbnailPath(TFakeSite::Yandex, 0);
        TSearchRun::TLimits limits;
        if (answer == QLatin1String("refused")) {
            // It passes the filter, but nothing listens where it points.
            address = "http://im0.localhost:1/" + service.siteHosts().yandexThumbs.toUtf8() + "/i?id=0";
            service.setResponse("/yandsearch*",
                                TFakeResponse::ok("<html><body><img src='" + address + "'></body></html>"));
        } else if (answer == QLatin1String("status")) {
            service.setResponse(path, TFakeResponse::error(503));
        } else if (answer == QLatin1String("late status")) {
            TFakeResponse late = TFakeResponse::error(503);
            late.delayMs = 200;
            service.setResponse(path, late);
            limits.thumbnailMs = 1000;
        } else if (answer == QLatin1String("silent")) {
            TFakeResponse silent = TFakeResponse::own();
            silent.silent = true;
            service.setResponse(path, silent);
            // Every attempt falls silent for long enough, and all nine fit in the thumbnail's time.
            limits.download.stallTimeoutMs = 100;
        } else {
            TFakeResponse cut = TFakeResponse::own();
            cut.breakAfter = 10;
            service.setResponse(path, cut);
        }
        const TRunEnd end = harvest(0, 10, limits);
        QCOMPARE(end.kind, TRunEnd::TKind::ThumbnailFailed);
        QCOMPARE(end.address, address);
        QCOMPARE(end.attempts, TSearchRun::kDownloadAttempts);
        QCOMPARE(end.failure, failure);
        QCOMPARE(end.status, status);
    }

    void aPageThatSetsItsImagesAfterLoadIsHarvestedInFull()
    {
        TFakeSearchOptions options;
        options.perPage = 3;
        options.pages = 1;
        service.setOptions(options);
        // The service's own first page, but lazy: its second and third thumbnails get their
        // addresses from the page's script a while after the load, while the run waits for
        // the first one.
        QByteArray page;
        {
            QBuffer body(&page);
            body.open(QIODevice::WriteOnly);
            THttpClient client;
            client.get("http://" + service.siteHosts().yandexHost.toUtf8() + "/yandsearch?text=x", body);
        }
        for (int n = 1; n < 3; ++n) {
            const QByteArray thumb = service.thumbnailUrl(TFakeSite::Yandex, n);
            page.replace("<img src=\"" + thumb + "\">", "<img src=\"/blank.gif\" data-src=\"" + thumb + "\">");
        }
        page.replace("</body>", "<script>addEventListener('load', function() { setTimeout(function() {"
                                "  document.querySelectorAll('img[data-src]').forEach(function(i) {"
                                "    i.src = i.dataset.src; });"
                                "}, 300); });</script></body>");
        service.setResponse("/yandsearch?text=*", TFakeResponse::ok(page));
        TFakeResponse late = TFakeResponse::own();
        late.delayMs = 1500;
        service.setResponse(service.thumbnailPath(TFakeSite::Yandex, 0), late);

        harvest(0, 10);
        QCOMPARE(int(pictures.size()), 3);
        QCOMPARE(pictures.sources(), (TSourceList{service.sourceUrl(0), service.sourceUrl(1), service.sourceUrl(2)}));
        QCOMPARE(service.requestsFor("/blank.gif").size(), 0);
    }

    // A classic page's thumbnails are in its markup: they are asked for once it is all there,
    // not once its load has ended (here its frame is answered only once all were asked for).
    void aClassicPagesThumbnailsAreAskedForBeforeItsLoadEnds()
    {
        TFakeSearchOptions options;
        options.perPage = 3;
        options.pages = 1;
        service.setOptions(options);
        QByteArray page;
        {
            QBuffer body(&page);
            body.open(QIODevice::WriteOnly);
            THttpClient client;
            client.get("http://" + service.siteHosts().yandexHost.toUtf8() + "/yandsearch?text=x", body);
        }
        page.replace("</body>", "<iframe src=\"/frame\"></iframe></body>");
        service.setResponse("/yandsearch?text=*", TFakeResponse::ok(page));
        TFakeResponse frame = TFakeResponse::ok("<html><body>frame</body></html>");
        frame.held = true;
        frame.releasePrefix = service.thumbnailPath(TFakeSite::Yandex, 0).left(6);
        frame.releaseAfter = 3;
        service.setResponse("/frame", frame);
        service.clearRequests();
        // Waited for to its end, the page would end by this limit.
        TSearchRun::TLimits limits;
        limits.pageSeconds = 5;

        QCOMPARE(harvest(0, 3, limits).kind, TRunEnd::TKind::Maximum);
        QCOMPARE(int(pictures.size()), 3);
        QCOMPARE(pictures.sources(), (TSourceList{service.sourceUrl(0), service.sourceUrl(1), service.sourceUrl(2)}));
        // The frame's request may still be on its way when the run has its three and stops
        // the page; it never comes twice.
        QVERIFY(service.requestsFor("/frame").size() <= 1);
    }

    // A stop asked for while thumbnails are awaited aborts what is under way and makes no
    // further attempt; the run ends at its next stop test.
    void aStopDuringADownloadEndsItAndTheRun_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<TFakeResponse>("thumbnail");
        QTest::addColumn<bool>("fromFailure"); // the stop comes while attempts fail at once
        TFakeResponse silent;
        silent.silent = true;
        TFakeResponse drip = TFakeResponse::own();
        drip.dripMs = 50;
        TFakeResponse endless = TFakeResponse::own();
        endless.framing = TFakeResponse::Framing::Close;
        endless.endless = QByteArray(1024, 'x');
        endless.dripMs = 1;
        for (const int connections : {1, 8}) {
            const QByteArray n = " / " + QByteArray::number(connections);
            QTest::newRow(("silent server" + n).constData()) << connections << silent << false;
            QTest::newRow(("dripping server" + n).constData()) << connections << drip << false;
            QTest::newRow(("endless body" + n).constData()) << connections << endless << false;
            QTest::newRow(("server error" + n).constData()) << connections << TFakeResponse::error(503) << true;
        }
    }
    void aStopDuringADownloadEndsItAndTheRun()
    {
        QFETCH(int, connections);
        QFETCH(TFakeResponse, thumbnail);
        QFETCH(bool, fromFailure);
        service.setResponse("/i?id=*", thumbnail);
        if (fromFailure)
            host->stopWhen = [this] { return service.requestsFor("/i?id=").size() > 0; };
        else
            host->onPump = [this] { host->stop = true; };
        TSearchRun::TLimits limits;
        limits.connections = connections;
        // Nothing but the stop ends a wait here.
        limits.download.stallTimeoutMs = 0;
        limits.download.deadlineMs = 0;
        limits.thumbnailMs = 3600 * 1000;

        QCOMPARE(harvest(0, 10, limits).kind, TRunEnd::TKind::Stopped);

        const QList<TFakeRequest> requests = service.requestsFor("/i?id=");
        QVERIFY(!requests.isEmpty());
        if (connections == 1)
            QCOMPARE(requests.size(), 1);
        QSet<QByteArray> asked;
        for (const TFakeRequest &r : requests) {
            QVERIFY2(!asked.contains(r.path), r.path.constData()); // no second attempt
            asked.insert(r.path);
        }
        QCOMPARE(host->searchFetcher.transfers(), 0);
        QVERIFY(pictures.empty());
        QCOMPARE(host->trace, QStringLiteral("H"));
    }

    // However often it is tried, a thumbnail costs at most its time.
    void aDeadHostCostsAtMostTheThumbnailsTime()
    {
        TFakeResponse silent;
        silent.silent = true;
        service.setResponse("/i?id=*", silent);
        TSearchRun run(*host, host->page(), host->fetcher(), pictures);
        run.limits.thumbnailMs = 600;
        run.limits.download.stallTimeoutMs = 250;

        const TRunEnd end = run.run(TSiteProfile::forIndex(0, service.siteHosts()), QStringLiteral("кот"), 10);

        QCOMPARE(end.kind, TRunEnd::TKind::ThumbnailFailed);
        QVERIFY2(end.reason.startsWith(QStringLiteral("time-out")), qPrintable(end.reason));
        // The time ran out before the attempts did: two or three of 250 ms fill 600 ms; a busy
        // machine may end one otherwise than by its time (which costs none), never all nine.
        const qsizetype attempts = service.requestsFor(service.thumbnailPath(TFakeSite::Yandex, 0)).size();
        QVERIFY2(attempts >= 2 && attempts < TSearchRun::kDownloadAttempts, qPrintable(QString::number(attempts)));
    }

    // The bitmaps of a run have a budget; the picture that would go beyond it ends the run
    // as the maximum does.
    void thePictureMemoryEndsTheRunAsTheMaximum()
    {
        TFakeSearchOptions options;
        options.perPage = 5;
        service.setOptions(options);
        const qint64 each = fnScreenPicture(fnDecodeJpeg(service.thumbnailBody(0))).sizeInBytes();
        TSearchRun run(*host, host->page(), host->fetcher(), pictures);
        run.limits.pictureBytes = 3 * each + each / 2;

        const TRunEnd end = run.run(TSiteProfile::forIndex(0, service.siteHosts()), QStringLiteral("кот"), 100);

        QCOMPARE(end.kind, TRunEnd::TKind::Maximum);
        QCOMPARE(int(pictures.size()), 3);
        QCOMPARE(pictures.sources(), (TSourceList{service.sourceUrl(0), service.sourceUrl(1), service.sourceUrl(2)}));
        QCOMPARE(service.requestsFor("/yandsearch").size(), 1);
    }

    // One of the page cases, harvested with this many thumbnails in flight.
    THarvested harvestPageCase(const QString &name, int connections)
    {
        const TPageCase c = fnSetUpPageCase(service, name);
        pictures.clear();
        host = std::make_unique<TRecordingHost>(pictures);
        host->stopAfter = [c](int count) { return c.stopAfter > 0 && count >= c.stopAfter; };
        TSearchRun::TLimits limits = c.limits;
        limits.connections = connections;
        THarvested h;
        try {
            h.end = harvest(0, c.max, limits);
        } catch (const LumoraError &e) {
            h.error = QString::fromUtf8(e.what());
        }
        h.trace = host->trace;
        h.pictures = pictures;
        h.sources = pictures.sources();
        h.requests = service.requests();
        h.inFlight = host->searchFetcher.transfers();
        return h;
    }

    // The page cases, each with every number of connections given.
    static void addPageCaseRows(const QList<int> &connections)
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("connections");
        QTest::addColumn<QString>("trace");
        QTest::addColumn<TRunEnd::TKind>("end"); // Error: the run threw
        QTest::addColumn<QString>("requests");   // with one connection, as fnRequestWords gives them
        QTest::addColumn<bool>("sameRequests");  // with more, the same thumbnails as often
        struct TRow {
            const char *name;
            const char *trace;
            TRunEnd::TKind end;
            const char *requests;
            bool sameRequests;
        };
        const TRow rows[] = {
            {"all well", "H++++++LH++++++LH", TRunEnd::TKind::NoPictures,
             "page:0 0+ 1 2 3 4 5 page:1 6 7 8 9 10 11 page:2", true},
            {"fails every attempt", "H+++LH", TRunEnd::TKind::ThumbnailFailed, "page:0 0+ 1 2 3 3+x8 page:1 6+ 6x8",
             false},
            {"fails 8 times, then works", "H++++++LH++++++LH", TRunEnd::TKind::NoPictures,
             "page:0 0+ 1 2x9 3 4 5 page:1 6 7 8 9 10 11 page:2", true},
            {"stop after the third picture", "H+++", TRunEnd::TKind::Stopped, "page:0 0+ 1 2", false},
            {"maximum in the middle of a page", "H++++", TRunEnd::TKind::Maximum, "page:0 0+ 1 2 3", true},
            {"not a JPEG", "H++", TRunEnd::TKind::Error, "page:0 0+ 1 2", false},
            {"one connection at a time, slow answers", "H++++++LH++++++LH", TRunEnd::TKind::NoPictures,
             "page:0 0+ 1+ 2+ 3+ 4+ 5+ page:1 6+ 7+ 8+ 9+ 10+ 11+ page:2", true},
        };
        for (const TRow &row : rows) {
            for (const int n : connections) {
                QTest::addRow("%s / %d", row.name, n)
                    << QString::fromUtf8(row.name) << n << QString::fromUtf8(row.trace) << row.end
                    << QString::fromUtf8(row.requests) << row.sameRequests;
            }
        }
    }

    // One at a time, the thumbnails are asked for in page order, each attempt when the one
    // before it has ended, all on one kept connection while it lasts, each with exactly the
    // client's fixed headers.
    void oneConnectionAsksForTheThumbnailsOneAfterAnother_data() { addPageCaseRows({1}); }
    void oneConnectionAsksForTheThumbnailsOneAfterAnother()
    {
        QFETCH(QString, name);
        QFETCH(QString, trace);
        QFETCH(TRunEnd::TKind, end);
        QFETCH(QString, requests);

        const THarvested h = harvestPageCase(name, 1);

        QCOMPARE(h.trace, trace);
        QCOMPARE(h.error.isEmpty() ? h.end.kind : TRunEnd::TKind::Error, end);
        QCOMPARE(fnRequestWords(h.requests), fnExpandWords(requests));
        const QList<QPair<QByteArray, QByteArray>> fixed{{"Content-Type", "text/html"},
                                                         {"Host", service.host("im0.localhost")},
                                                         {"Accept", "text/html, */*"},
                                                         {"Accept-Encoding", "*"},
                                                         {"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"}};
        for (const TFakeRequest &r : h.requests) {
            if (r.path.startsWith("/i?id="))
                QCOMPARE(r.headers, fixed);
        }
        QCOMPARE(h.inFlight, 0);
    }

    // With the next thumbnails asked for while one is awaited, the same page leaves the same
    // table, sources, end and trace as one after another, and nothing under way.
    void moreConnectionsLeaveTheSameHarvest_data() { addPageCaseRows({8, 16}); }
    void moreConnectionsLeaveTheSameHarvest()
    {
        QFETCH(QString, name);
        QFETCH(int, connections);
        QFETCH(QString, trace);
        QFETCH(bool, sameRequests);

        const THarvested one = harvestPageCase(name, 1);
        const THarvested more = harvestPageCase(name, connections);

        QCOMPARE(more.trace, trace);
        QCOMPARE(more.trace, one.trace);
        QCOMPARE(more.error, one.error);
        QCOMPARE(more.end.kind, one.end.kind);
        QCOMPARE(more.end.images, one.end.images);
        QCOMPARE(more.end.address, one.end.address);
        QCOMPARE(more.end.attempts, one.end.attempts);
        QCOMPARE(more.end.failure, one.end.failure);
        QCOMPARE(more.end.status, one.end.status);
        QCOMPARE(more.end.reason, one.end.reason);
        QCOMPARE(more.sources, one.sources);
        QCOMPARE(more.pictures.size(), one.pictures.size());
        for (size_t i = 0; i < one.pictures.size(); ++i) {
            QCOMPARE(more.pictures[i].caption, one.pictures[i].caption);
            QCOMPARE(more.pictures[i].bitmap, one.pictures[i].bitmap);
            QCOMPARE(more.pictures[i].bitmap.format(), one.pictures[i].bitmap.format());
        }
        QCOMPARE(more.inFlight, 0);
        if (sameRequests) {
            QCOMPARE(fnThumbnailsAsked(more.requests), fnThumbnailsAsked(one.requests));
        }
    }

    // While the first thumbnail is awaited the next ones are asked for: as many as the
    // connections allow, never more than the page has or than pictures are still wanted.
    void theNextThumbnailsAreAskedForMeanwhile_data()
    {
        QTest::addColumn<int>("hosts"); // picture n on host n % hosts
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("asked"); // while the first thumbnail is awaited
        QTest::newRow("one connection") << 1 << 1 << 100 << 1;
        QTest::newRow("four connections") << 1 << 4 << 100 << 4;
        QTest::newRow("eight connections") << 1 << 8 << 100 << 8;
        QTest::newRow("more connections than the page has thumbnails") << 1 << 16 << 100 << 10;
        QTest::newRow("fewer pictures wanted than connections") << 1 << 8 << 3 << 3;
        QTest::newRow("four hosts, one connection a host") << 4 << 1 << 100 << 4;
        QTest::newRow("four hosts, two connections a host") << 4 << 2 << 100 << 8;
    }
    void theNextThumbnailsAreAskedForMeanwhile()
    {
        QFETCH(int, hosts);
        QFETCH(int, connections);
        QFETCH(int, max);
        QFETCH(int, asked);
        TFakeSearchOptions options;
        options.perPage = 10;
        options.pages = 1;
        options.thumbHosts = hosts;
        service.setOptions(options);
        // Held until they have been asked for, however slow the machine; then a while more,
        // in which one too many would be asked for.
        TFakeResponse late = TFakeResponse::own();
        late.held = true;
        late.releasePrefix = "/i?id=";
        late.releaseAfter = asked;
        late.delayMs = 400;
        service.setResponse(service.thumbnailPath(TFakeSite::Yandex, 0), late);
        TSearchRun::TLimits limits;
        limits.connections = connections;

        harvest(0, max, limits);

        // Those the service had been asked for when the first one's answer went out.
        qsizetype askedAtFirst = 0;
        for (const TFakeRequest &r : service.requestsBeforeAnswerTo(service.thumbnailPath(TFakeSite::Yandex, 0)))
            askedAtFirst += r.path.startsWith("/i?id=") ? 1 : 0;
        QCOMPARE(askedAtFirst, qsizetype(asked));
        QCOMPARE(int(pictures.size()), std::min(max, 10));
        QCOMPARE(service.requestsFor("/i?id=").size(), std::min(max, 10));
    }

    // A page's script gives an image another address after its thumbnail was asked for
    // ahead: the picture is the one the page shows when its turn comes.
    void aThumbnailWhoseAddressChangedIsAskedForAnew_data()
    {
        QTest::addColumn<int>("connections");
        QTest::newRow("one connection") << 1;
        QTest::newRow("eight connections") << 8;
    }
    void aThumbnailWhoseAddressChangedIsAskedForAnew()
    {
        QFETCH(int, connections);
        TFakeSearchOptions options;
        options.perPage = 3;
        options.pages = 1;
        options.thumbSizes = {{80, 60}, {120, 90}, {60, 100}, {64, 64}, {100, 75}};
        service.setOptions(options);
        QByteArray page;
        {
            QBuffer body(&page);
            body.open(QIODevice::WriteOnly);
            THttpClient client;
            client.get("http://" + service.siteHosts().yandexHost.toUtf8() + "/yandsearch?text=x", body);
        }
        const QByteArray before = service.thumbnailUrl(TFakeSite::Yandex, 1);
        const QByteArray after = service.thumbnailUrl(TFakeSite::Yandex, 4);
        page.replace("<img src=\"" + before + "\">", "<img id=\"moved\" src=\"" + before + "\">");
        page.replace("</body>", "<script>addEventListener('load', function() { setTimeout(function() {"
                                "  document.getElementById('moved').src = '" +
                                    after + "';}, 300); });</script></body>");
        service.setResponse("/yandsearch?text=*", TFakeResponse::ok(page));
        TFakeResponse late = TFakeResponse::own();
        late.delayMs = 1500;
        service.setResponse(service.thumbnailPath(TFakeSite::Yandex, 0), late);
        TSearchRun::TLimits limits;
        limits.connections = connections;

        harvest(0, 10, limits);

        QCOMPARE(int(pictures.size()), 3);
        QCOMPARE(pictures[0].bitmap, fnScreenPicture(fnDecodeJpeg(service.thumbnailBody(0))));
        QCOMPARE(pictures[1].bitmap, fnScreenPicture(fnDecodeJpeg(service.thumbnailBody(4))));
        QCOMPARE(pictures[1].caption, QStringLiteral("(2) 75 х 100"));
        QCOMPARE(pictures[2].bitmap, fnScreenPicture(fnDecodeJpeg(service.thumbnailBody(2))));
        QCOMPARE(pictures.sources(), (TSourceList{service.sourceUrl(0), service.sourceUrl(1), service.sourceUrl(2)}));
        // Asked for ahead only with more than one connection.
        QCOMPARE(service.requestsFor(service.thumbnailPath(TFakeSite::Yandex, 1)).size(), connections > 1 ? 1 : 0);
        QCOMPARE(service.requestsFor(service.thumbnailPath(TFakeSite::Yandex, 4)).size(), 1);
    }

    void withoutASiteTheRunEndsAtOnce()
    {
        QCOMPARE(harvest(-1, 10).kind, TRunEnd::TKind::NoSite);
        QCOMPARE(service.requestCount(), 0);
        QVERIFY(host->trace.isEmpty());
        QVERIFY(pictures.empty());
    }

    // The page's scripts change its images once its markup is there and then never yield:
    // reading them waits, and a stop asked for meanwhile ends the wait and the run.
    void aStopDuringAPageReadEndsTheRun()
    {
        service.setResponse("/yandsearch*",
                            TFakeResponse::ok("<html><body><img src=\"/x.jpg\"><script>"
                                              "addEventListener('DOMContentLoaded',function(){"
                                              "document.body.appendChild(new Image());setTimeout(function(){"
                                              "fetch('/busy');for(;;){}},0)})"
                                              "</script></body></html>"));
        // The read starts once the page's thread is in its loop (it asked for /busy first).
        host->onPhase = [this](TPagePhase phase) {
            if (phase == TPagePhase::Harvesting)
                QVERIFY(fnWaitFor([this] { return !service.requestsFor("/busy").isEmpty(); }, 20000));
        };
        // Asked once as the read begins, then while it waits: the third time says stop.
        int asked = 0;
        host->browserWidget.CancelRequested = [&] { return ++asked >= 3; };

        QCOMPARE(harvest(0, 10).kind, TRunEnd::TKind::Stopped);
        QVERIFY(!host->stop);
        QCOMPARE(asked, 3);
        QVERIFY(pictures.empty());
        host->browserWidget.stopPage();
    }

    // A stop that comes while a read waits on a busy page (one that also changes, so that
    // its images are read again) leaves the pictures shown with their sources.
    void aStopDuringABusyPagesReadKeepsThePicturesAndTheirSources()
    {
        TFakeSearchOptions options;
        options.perPage = 3;
        options.pages = 1;
        options.busyMs = 400;
        service.setOptions(options);
        // The window's hook: the stop request ends or shortens a read. It comes during the
        // first wait of a read once the third picture is there.
        int asked = 0;
        host->browserWidget.CancelRequested = [&] {
            if (pictures.size() == 3 && ++asked == 2)
                host->stop = true;
            return host->stop;
        };

        QCOMPARE(harvest(0, 10).kind, TRunEnd::TKind::Stopped);

        QVERIFY(host->stop);
        QCOMPARE(int(pictures.size()), 3);
        QCOMPARE(pictures.sources(), (TSourceList{service.sourceUrl(0), service.sourceUrl(1), service.sourceUrl(2)}));
        host->browserWidget.stopPage();
    }

    // A page that hangs once its images are read costs its links pass one deadline, not one
    // per link; the run ends as it would have, saying that the links were not read.
    void aPageThatHangsInTheLinksPassCostsOneDeadline()
    {
        TFakeSearchOptions options;
        options.perPage = 3;
        options.pages = 1;
        service.setOptions(options);
        QByteArray page;
        {
            QBuffer body(&page);
            body.open(QIODevice::WriteOnly);
            THttpClient client;
            client.get("http://" + service.siteHosts().yandexHost.toUtf8() + "/yandsearch?text=x", body);
        }
        // The page asks the service now and then whether to hang; it is told to once the
        // last picture is there, and the links pass comes after it. It adds a link first, so
        // that the links read while the pictures came are of a page that has changed.
        page.replace("</body>",
                     "<script>setInterval(function(){fetch('/go').then(function(r){return r.text();})"
                     ".then(function(t){if(t=='hang'){document.body.appendChild(document.createElement('a'));"
                     "setTimeout(function(){fetch('/busy');for(;;){}},50);}});},20);</script></body>");
        service.setResponse("/yandsearch?text=*", TFakeResponse::ok(page));
        host->stopAfter = [this](int count) {
            if (count == 3) {
                service.setResponse("/go", TFakeResponse::ok("hang", "text/plain"));
                [&] { QVERIFY(fnWaitFor([this] { return !service.requestsFor("/busy").isEmpty(); }, 20000)); }();
            }
            return false;
        };
        TSearchRun::TLimits limits;
        limits.linksPassMs = 1000;

        TRunEnd end;
        try {
            end = harvest(0, 3, limits);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        host->browserWidget.stopPage();
        // Without links the page's pictures have no source; the clean-up drops them.
        QCOMPARE(end.kind, TRunEnd::TKind::Maximum);
        QCOMPARE(end.linksFailure, QStringLiteral("Страница не ответила"));
        QCOMPARE(int(pictures.size()), 3);
        QCOMPARE(pictures.sourced(), 0);
    }

    // A page whose script changes an image every millisecond has its images read once and,
    // after the change, once more, not once an image.
    void aPageThatChangesAllTheTimeIsReadTwiceAPass()
    {
        TFakeSearchOptions options;
        options.perPage = 30;
        options.pages = 1;
        options.changeEveryMs = 1;
        service.setOptions(options);
        // Slow enough thumbnails that the run lets the window answer, and the notices in.
        TFakeResponse late = TFakeResponse::own();
        late.delayMs = 20;
        service.setResponse("/i?id=*", late);
        TSearchRun::TLimits limits;
        limits.connections = 1;
        TCountingPage counting(host->searchPage);
        host->pageInstead = &counting;

        QCOMPARE(harvest(0, 30, limits).kind, TRunEnd::TKind::Maximum);

        QCOMPARE(pictures.sourced(), 30);
        QVERIFY2(counting.imageReads <= 2, qPrintable(QString::number(counting.imageReads)));
        host->browserWidget.stopPage();
    }

    void loadServicePage(const TFakeSearchOptions &options)
    {
        service.setOptions(options);
        host->browserWidget.navigate(
            QString::fromUtf8("http://" + service.siteHosts().yandexHost.toUtf8() + "/yandsearch?text=x"));
        QVERIFY(fnWaitFor([this] { return host->browserWidget.readyState() == 4; }, 20000));
        QVERIFY(host->browserWidget.hasDocument());
    }

    // However a read is cut into pieces, it brings the whole collection in page order.
    void aReadBringsTheWholeCollectionInPieces()
    {
        TFakeSearchOptions options;
        options.perPage = 3;
        options.extraLinks = 300;
        options.extraLinkBytes = 200;
        loadServicePage(options);
        const TWebBrowser::TItems whole = host->browserWidget.readLinks(TWebBrowser::TRead());
        QCOMPARE(whole.items.size(), 1 + 3 + 300);
        QVERIFY(!whole.cut);
        TWebBrowser::TRead pieces;
        pieces.chunkBytes = 1000;
        const TWebBrowser::TItems chunked = host->browserWidget.readLinks(pieces);
        QCOMPARE(chunked.items, whole.items);
        QVERIFY(!chunked.cut);
    }

    // A read stops at its count or its bytes, keeping what came before, and says so.
    void aReadStopsAtItsLimits_data()
    {
        QTest::addColumn<int>("maxItems");
        QTest::addColumn<int>("maxBytes");
        QTest::newRow("items") << 50 << 64 * 1024 * 1024;
        QTest::newRow("bytes") << 100000 << 5000;
        QTest::newRow("bytes, in pieces") << 100000 << 50000;
    }
    void aReadStopsAtItsLimits()
    {
        QFETCH(int, maxItems);
        QFETCH(int, maxBytes);
        TFakeSearchOptions options;
        options.perPage = 3;
        options.extraLinks = 1000;
        options.extraLinkBytes = 200;
        loadServicePage(options);
        const TWebBrowser::TItems whole = host->browserWidget.readLinks(TWebBrowser::TRead());
        TWebBrowser::TRead limited;
        limited.maxItems = maxItems;
        limited.maxBytes = maxBytes;
        limited.chunkBytes = 4096;
        const TWebBrowser::TItems cut = host->browserWidget.readLinks(limited);
        QVERIFY(cut.cut);
        QVERIFY(cut.items.size() <= maxItems);
        qint64 bytes = 0;
        for (const QByteArray &item : cut.items)
            bytes += item.size();
        QVERIFY(bytes <= maxBytes);
        // All that fits, in page order.
        QCOMPARE(cut.items, whole.items.mid(0, cut.items.size()));
        if (maxItems < 1000)
            QCOMPARE(cut.items.size(), maxItems);
        else
            QVERIFY(bytes + whole.items[cut.items.size()].size() > maxBytes);
    }

    // A page larger than a read takes is harvested from its beginning, and the end says so.
    void aPageLargerThanAReadIsHarvestedFromItsBeginning()
    {
        TFakeSearchOptions options;
        options.perPage = 6;
        options.pages = 1;
        service.setOptions(options);
        TSearchRun::TLimits limits;
        limits.pageItems = 4; // the logo and three thumbnails; the home link and three sources

        const TRunEnd end = harvest(0, 100, limits);

        QVERIFY(end.pageCut);
        QVERIFY(fnRunEndText(end).contains(QStringLiteral("страница слишком велика")));
        QCOMPARE(pictures.sources(), (TSourceList{service.sourceUrl(0), service.sourceUrl(1), service.sourceUrl(2)}));
    }

    void aPageThatDoesNotLoadEndsTheRunWithNothing()
    {
        TSiteHosts hosts = service.siteHosts();
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        hosts.yandexHost = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
        closed.close(); // nothing listens there now
        TSearchRun run(*host, host->page(), host->fetcher(), pictures);
        const TRunEnd end = run.run(TSiteProfile::forIndex(0, hosts), QStringLiteral("кот"), 10);
        QCOMPARE(end.kind, TRunEnd::TKind::PageNotLoaded);
        // The browser's own words for it.
        QVERIFY2(end.reason.contains(QLatin1String("REFUSED"), Qt::CaseInsensitive), qPrintable(end.reason));
        QCOMPARE(host->trace, QStringLiteral("H"));
        QVERIFY(pictures.empty());
        QVERIFY(!host->browserWidget.hasDocument());
    }
};

LUMORA_TEST_MAIN(TestHarvestBrowser)
#include "test_harvest_browser.moc"
