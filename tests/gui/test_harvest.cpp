// The search run on its own: a real hidden browser and HTTP client against the fake
// service, and a host that records what the run tells it, with no main window.
#include "FakeSearchService.h"
#include "TestMain.h"

#include "platform/HttpClient.h"
#include "platform/JpegImage.h"
#include "platform/Screen.h"
#include "platform/WebBrowser.h"
#include "search/SearchRun.h"
#include "search/SiteProfile.h"

#include <QTest>
#include <functional>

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
    QString trace;
    // Asked after every added picture; true sets the stop request.
    std::function<bool(int count)> stopAfter = [](int) { return false; };
    // Nothing in this class sets it back to false; the new host made for each test does that.
    bool stop = false;

    TWebBrowser &browser() override { return browserWidget; }
    THttpClient &http() override { return client; }
    bool stopRequested() const override { return stop; }
    void pagePhase(TPagePhase phase) override { trace += phase == TPagePhase::Loading ? u'L' : u'H'; }
    void waitTurn() override { prPumpWait(); }
    void pictureAdded() override
    {
        trace += u'+';
        // The size has to include the new picture, so the run must append it before this call: a
        // test for count == 3 then stops after the third "+".
        if (stopAfter(int(m_pictures.size())))
            stop = true;
        prProcessMessages();
    }

private:
    TPictureList &m_pictures;
};

} // namespace

// The tests set up the fake service, let a run fill the two lists, then check the host's trace,
// the lists and the requests the service saw. The lists are parallel: sources[i] belongs to
// pictures[i].
class TestHarvest : public QObject
{
    Q_OBJECT

    TFakeSearchService service;
    TPictureList pictures;
    TSourceList sources;
    // Refers to pictures, and being declared after it is destroyed before it.
    std::unique_ptr<TRecordingHost> host;

    TRunEnd harvest(int site, int max)
    {
        TSearchRun run(*host, pictures, sources);
        return run.run(TSiteProfile::forIndex(site, service.siteHosts()), QStringLiteral("кот"), max);
    }

private slots:
    void initTestCase() { QVERIFY(service.start()); }
    void init()
    {
        // One service serves the whole class, so the answers, requests and options of the test
        // before have to be wiped.
        service.clearResponses();
        service.clearRequests();
        service.setOptions(TFakeSearchOptions());
        pictures.clear();
        sources.clear();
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
        // Three pictures from the first page and two from the second make 5; the second page's
        // third one is not added.
        QTest::newRow("maximum in the second page") << 3 << 3 << 5 << "H+++LH++" << TRunEnd::TKind::Maximum;
        // 2 + 2 reaches the maximum exactly with the page's last picture; no L follows, so the
        // third page is not begun.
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
        // The trace has just matched the row, so it gives the expected number: 6, 5 and 4 in the
        // three rows.
        const int count = int(trace.count(u'+'));
        QCOMPARE(int(pictures.size()), count);
        QCOMPARE(int(sources.size()), count);
        for (int i = 0; i < count; ++i) {
            // Numbers run on across pages: with three a page, picture 3 is the first of the second
            // page.
            QCOMPARE(sources[i], service.sourceUrl(i));
            QCOMPARE(pictures[size_t(i)].bitmap, fnDecodeJpeg(service.thumbnailBody(i)));
        }
    }

    void aStopAfterThePictureEndsThePageWithItsLinks()
    {
        TFakeSearchOptions options;
        options.perPage = 6;
        service.setOptions(options);
        host->stopAfter = [](int count) { return count == 3; };

        QCOMPARE(harvest(2, 100).kind, TRunEnd::TKind::Stopped);

        QCOMPARE(host->trace, QStringLiteral("H+++"));
        // The page has six thumbnails, yet only the three pictures added get a source, which keeps
        // the lists parallel after a stop.
        QCOMPARE(sources, (TSourceList{service.sourceUrl(0), service.sourceUrl(1), service.sourceUrl(2)}));
        QCOMPARE(service.requestsFor("/?").size(), 1);
    }

    void everyAttemptStartsAFreshBody()
    {
        // Two attempts break off inside the picture data; the third brings it whole.
        TFakeResponse cut = TFakeResponse::own();
        cut.breakAfter = service.thumbnailBody(0).size() / 2;
        cut.times = 2;
        service.setResponse(service.thumbnailPath(TFakeSite::Yandex, 0), cut);

        harvest(0, 1);

        // Two broken attempts and the whole one. Bytes kept from a broken attempt would spoil the
        // picture compared below.
        QCOMPARE(service.requestsFor(service.thumbnailPath(TFakeSite::Yandex, 0)).size(), 3);
        QCOMPARE(int(pictures.size()), 1);
        QCOMPARE(pictures[0].bitmap, fnDecodeJpeg(service.thumbnailBody(0)));
    }

    void aPageThatDoesNotLoadEndsTheRunWithNothing()
    {
        TSiteHosts hosts = service.siteHosts();
        hosts.yandexHost = QStringLiteral("127.0.0.1:1"); // nothing listens there
        // Built here and not through harvest(), which takes the service's own hosts.
        TSearchRun run(*host, pictures, sources);
        QCOMPARE(run.run(TSiteProfile::forIndex(0, hosts), QStringLiteral("кот"), 10).kind,
                 TRunEnd::TKind::PageNotLoaded);
        // The harvesting phase is reported even though the page failed, and as with the first page
        // of other runs no L comes before it.
        QCOMPARE(host->trace, QStringLiteral("H"));
        QVERIFY(pictures.empty());
        QVERIFY(!host->browserWidget.hasDocument());
    }
};

LUMORA_TEST_MAIN(TestHarvest)
#include "test_harvest.moc"
