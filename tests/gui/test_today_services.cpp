/*
 * Searches with the Bing, DuckDuckGo and yandexweb profiles through the real window, and in some
 * tests through TSearchRun or TSiteChecker alone, and compares what comes out with what a local
 * fake service served. init() builds a fresh window and plain options for each data row; a test
 * then shapes the service with setWeb(), calls search(), which waits for the run to end, and
 * checks the end text, the pictures and the logged requests. A result's number, counted from 0,
 * gives its thumbnail and source address. Options must be set before the search, and a dialog's
 * answer before the key that opens it.
 */
#include "DialogDriver.h"
#include "FakeSearchService.h"
#include "TestCa.h"
#include "TestMain.h"
#include "TlsFront.h"
#include "Waits.h"
#include "WindowFixture.h"

#include "app/SearchAdapters.h"
#include "app/SiteCheck.h"
#include "app/unLumora.h"
#include "core/PictureCaption.h"
#include "core/RunEnd.h"
#include "platform/io/BmpFile.h"
#include "platform/io/LoopWait.h"
#include "platform/io/PictureImage.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/SpinEdit.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/WebBrowser.h"
#include "search/SearchRun.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <iterator>
#include <memory>

namespace
{

// The run on its own, as the window drives it but with nothing of the window.
class TPlainHost : public TSearchHost
{
public:
    // The browser and the client come first: the page and the fetcher below are built on them, and
    // members are made in the order of declaration and destroyed in reverse.
    TWebBrowser browserWidget;
    THttpClient client;
    TBrowserPage searchPage{browserWidget};
    TThreadedThumbnailFetcher searchFetcher{client};
    TSearchPage &page() { return searchPage; }
    TThumbnailFetcher &fetcher() { return searchFetcher; }
    bool stopRequested() const override { return false; }
    void pagePhase(TPagePhase) override {}
    // Nothing else turns the event loop while run() is going, so the waiting and the pauses
    // between pictures have to do it, or page loads and downloads would not get on.
    void waitTurn() override { prLoopWait(25); }
    void pictureAdded() override { prLoopYield(); }
    void pump() override { prLoopYield(); }
};

// All the flags are on, so that served() decodes whatever kind of thumbnail an option makes the
// service send.
const TPictureFormats kAll{true, true, true, true};

// The end texts are written out here and not taken from the application, so a change of its
// wording shows as a failed test. They are UTF-8 and go through QString::fromUtf8() before a
// comparison.
const char kMaximum[] = "Поиск завершён: набрано заданное число картинок";
const char kCaptcha[] = "Сайт просит подтвердить, что вы не робот: ответьте на странице "
                        "(\"Показать страницу\" в меню счётчика) и повторите поиск";
const char kRefused[] = "Сайт ограничил число запросов: подождите несколько минут и повторите поиск";

using TDuckToken = TFakeWebOptions::DuckToken;

// A row of the table below: web is passed to setWeb(), id and max to search(), while pictures,
// hint and pages are what must come out.
struct TVariation {
    const char *name;
    const char *id;
    std::function<void(TFakeWebOptions &)> web;
    // Equal to pictures in the rows that end with kMaximum and above it in the others, where
    // something else ends the run.
    int max;
    int pictures; // results 0 .. pictures - 1, in order
    const char *hint;
    int pages; // result pages and i.js answers asked for
};

// The form is captured by value, as the function returned outlives this call. 150 results at 100
// to a page need a second i.js, so the token has to serve twice.
std::function<void(TFakeWebOptions &)> fnDuckToken(TDuckToken form)
{
    return [form](TFakeWebOptions &w) {
        w.results = 150;
        w.duckToken = form;
    };
}

// Refuses i.js from the first request on, so no picture comes. The 2 pages in these rows are the
// opening page and one i.js: the refused request isn't sent again.
std::function<void(TFakeWebOptions &)> fnDuckRefusal(int status)
{
    return [status](TFakeWebOptions &w) { w.duckStatus = status; };
}

// A new variation needs only a row here, as variations_data() takes the count from std::size().
// The hint is compared whole, so the words in brackets have to match too.
const TVariation kVariations[] = {
    // 150 over pages of 100: one page load, then i.js twice, whatever the token's form.
    {"duckduckgo token vqd:\"\"", "duckduckgo", fnDuckToken(TDuckToken::Object), 150, 150, kMaximum, 3},
    {"duckduckgo token vqd=\"\"", "duckduckgo", fnDuckToken(TDuckToken::DoubleQuoted), 150, 150, kMaximum, 3},
    {"duckduckgo token vqd=''", "duckduckgo", fnDuckToken(TDuckToken::SingleQuoted), 150, 150, kMaximum, 3},
    {"duckduckgo token in DDG.deep.initialize", "duckduckgo", fnDuckToken(TDuckToken::DeepInitialize), 150, 150,
     kMaximum, 3},
    {"duckduckgo token as JSON", "duckduckgo", fnDuckToken(TDuckToken::Json), 150, 150, kMaximum, 3},
    {"duckduckgo no token", "duckduckgo", fnDuckToken(TDuckToken::None), 150, 0,
     "Поиск завершён: не найден ключ сеанса сайта (vqd)", 1},
    {"duckduckgo later page refused as malformed", "duckduckgo",
     [](TFakeWebOptions &w) {
         // Only the second i.js is refused, so the 100 pictures of the first stay. A 403 on the
         // first page reads as a limit on requests (kRefused); here, after an answer that worked,
         // it is told as a malformed request.
         w.results = 150;
         w.duckLaterStatus = 403;
     },
     150, 100,
     "Поиск завершён: сайт отклонил запрос следующей страницы (код HTTP 403) как неверный: профиль DuckDuckGo "
     "составил его не так, как ждёт сайт",
     3},
    {"duckduckgo later page throttled", "duckduckgo",
     [](TFakeWebOptions &w) {
         // Unlike 403, the 429 is told in the same words on a later page as on the first.
         w.results = 150;
         w.duckLaterStatus = 429;
     },
     150, 100, kRefused, 3},
    {"duckduckgo first page 202", "duckduckgo", fnDuckRefusal(202), 50, 0, kRefused, 2},
    {"duckduckgo first page 403", "duckduckgo", fnDuckRefusal(403), 50, 0, kRefused, 2},
    {"duckduckgo first page 418", "duckduckgo", fnDuckRefusal(418), 50, 0, kRefused, 2},
    {"duckduckgo first page 429", "duckduckgo", fnDuckRefusal(429), 50, 0, kRefused, 2},
    {"duckduckgo anomaly page", "duckduckgo", [](TFakeWebOptions &w) { w.duckAnomaly = true; }, 50, 0, kCaptcha, 1},
    {"duckduckgo consent banner", "duckduckgo",
     [](TFakeWebOptions &w) {
         // 35 to a page and 40 wanted: 35 + 5 from two i.js answers, which with the opening page
         // makes 3 requests.
         w.consentBanner = true;
         w.duckPerPage = 35;
     },
     40, 40, kMaximum, 3},
    {"duckduckgo every result shown", "duckduckgo",
     [](TFakeWebOptions &w) {
         // 60 results at 35 to a page give 35 and 25, short of the 100 wanted, so the run ends for
         // want of more.
         w.results = 60;
         w.duckPerPage = 35;
     },
     100, 60, "Поиск завершён: сайт показал все найденные картинки", 3},
    {"duckduckgo unknown answer", "duckduckgo", [](TFakeWebOptions &w) { w.unknownLayout = true; }, 50, 0,
     "Поиск завершён: страница сайта изменилась: профиль DuckDuckGo её не распознал (в ответе i.js нет списка "
     "results)",
     2},
    // 30 on the first page, then batches that start 5 before where they were asked to.
    {"bing overlapping batches", "bing",
     [](TFakeWebOptions &w) {
         // A first page of 30 and one batch of 35 give at most 65, so 80 needs a third request.
         // The repeated results must neither show twice nor count towards the 80.
         w.bingFirstPage = 30;
         w.bingOverlap = 5;
     },
     80, 80, kMaximum, 3},
    {"bing consent banner", "bing", [](TFakeWebOptions &w) { w.consentBanner = true; }, 40, 40, kMaximum, 2},
    {"bing unknown layout", "bing", [](TFakeWebOptions &w) { w.unknownLayout = true; }, 40, 0,
     "Поиск завершён: страница сайта изменилась: профиль Bing её не распознал (нет ни a.iusc, ни списка "
     "результатов)",
     1},
    {"yandexweb older layout", "yandexweb", [](TFakeWebOptions &w) { w.yandexOldLayout = true; }, 40, 40, kMaximum, 2},
    {"yandexweb unknown layout", "yandexweb", [](TFakeWebOptions &w) { w.unknownLayout = true; }, 40, 0,
     "Поиск завершён: страница сайта изменилась: профиль Яндекс (сейчас) её не распознал (нет ни data-state с "
     "serpList, ни плиток serp-item с data-bem)",
     1},
    {"yandexweb checkbox captcha", "yandexweb", [](TFakeWebOptions &w) { w.yandexCheckbox = true; }, 40, 0, kCaptcha,
     1},
};

} // namespace

// Bing, DuckDuckGo and today's Yandex as shipped, end to end: the window and the run against
// the fake service in each service's format, over HTTPS with a test authority trusted as a
// user's system would trust it.
class TestTodayServices : public QObject
{
    Q_OBJECT

    std::unique_ptr<TTestCa> ca;
    // Serves as HOME and holds the settings and data folders, while files takes what the save
    // dialogs write. Both folders are deleted with the test object.
    QTemporaryDir home;
    QTemporaryDir files;
    TFakeSearchService service;
    std::unique_ptr<TTlsFront> front;
    // New for each data row. Tests that work without a window reset it early, which cleanup()
    // allows for, as resetting an empty pointer does nothing.
    std::unique_ptr<TfmLumora> window;
    TDialogDriver driver;

    void setWeb(const std::function<void(TFakeWebOptions &)> &change)
    {
        // The web options are replaced whole, so a second call within one test drops what the
        // first one set.
        TFakeSearchOptions o = service.options();
        // Sizes that differ from one result to the next help a picture in the wrong place show up;
        // result 1 has 64 × 48.
        o.thumbSizes = {{80, 60}, {64, 48}, {72, 40}};
        o.web = TFakeWebOptions();
        o.web.tlsPort = front->port();
        change(o.web);
        service.setOptions(o);
    }

    TSiteHosts hosts() const
    {
        // The window lists the classic services beside today's, so it needs both sets of hosts.
        TSiteHosts h = service.siteHosts();
        const TSiteHosts web = service.webHosts();
        for (auto it = web.entries.begin(); it != web.entries.end(); ++it)
            h.setValue(it.key(), it.value());
        return h;
    }

    void search(const char *id, int max)
    {
        window->cbKeys->setEditText(QStringLiteral("кот"));
        // An index in siteList() is used as the row in the combo box, so the two have to keep the
        // same order.
        const int at = window->siteList().indexOf(QLatin1String(id));
        QVERIFY2(at >= 0, id);
        window->cbSite->setCurrentIndex(at);
        window->seMax->setValue(max);
        window->cbKeys->setFocus();
        QTest::keyClick(window->cbKeys, Qt::Key_Return);
        // Looks only at busy(), so Return must already have started the run when keyClick() comes
        // back. A whole search may take up to 120 seconds.
        QVERIFY(fnWaitFor([&] { return !window->runState().busy(); }, 120000));
    }

    QString hint() const { return window->sbStatus->panelHint(0); }

    // Decoded by the application's own function, so a lossy JPEG gives the same pixels on both
    // sides and the pictures can be compared exactly.
    QImage served(int n) const { return fnDecodeScreenPicture(service.webThumbnailBody(n), kAll); }

    // The pictures are the served thumbnails of these results in this order, each with its
    // own source.
    void verifyPictures(const TPictureList &pictures, const QList<int> &results)
    {
        // The counts come first: the loop indexes pictures by the places of results, and may
        // dereference source because sourced() has shown that each picture has one.
        QCOMPARE(int(pictures.size()), int(results.size()));
        QCOMPARE(int(pictures.sourced()), int(results.size()));
        for (int i = 0; i < results.size(); ++i) {
            const int n = results[i];
            const QImage thumbnail = served(n);
            QVERIFY2(pictures[size_t(i)].bitmap == thumbnail, qPrintable(QStringLiteral("picture %1").arg(i)));
            // Captions count places from 1, not results: in {0, 1, 2, 3, 5, 6} result 5 stands at
            // i = 4 and is captioned as the fifth. Height is passed before width.
            QCOMPARE(pictures[size_t(i)].caption, fnPictureCaption(i + 1, thumbnail.height(), thumbnail.width()));
            QCOMPARE(*pictures[size_t(i)].source, service.webSourceUrl(n));
        }
    }

    static QList<int> range(int from, int to)
    {
        // The end is left out: range(0, 3) is 0, 1, 2, and range(0, 0) is empty, which is how a
        // variation without pictures is checked.
        QList<int> out;
        for (int n = from; n < to; ++n)
            out.append(n);
        return out;
    }

    static QByteArray readFile(const QString &name)
    {
        QFile file(name);
        // A file that can't be opened gives a text of its own, which differs from an empty file
        // and lets a test poll until a download appears.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    void answerSaveDialog(const QString &name)
    {
        // Only arranges the answer: the handler runs once the dialog is up, so this must be called
        // before the key press that opens it. A modal window of another kind is closed, so that
        // the test can go on and fail instead of hanging.
        driver.handleNext([name](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            // fileNameEdit is the name field inside Qt's own file dialog; a native dialog has no
            // such child.
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name);
            // QFileDialog::accept() is protected but QDialog's is public; being virtual, the call
            // still runs the file dialog's version.
            static_cast<QDialog *>(dialog)->accept();
        });
    }

    void pressEnter(Qt::KeyboardModifiers modifiers = {})
    {
        // Acts on the grid's current picture, which the caller sets first. Plain Return saves the
        // thumbnail; with Ctrl the source is downloaded.
        window->dgPictures->setFocus();
        QTest::keyClick(window->dgPictures, Qt::Key_Return, modifiers);
    }

    // The pages of each service and how the first 40 results come from them.
    void pagesData()
    {
        // Both tests with these rows set duckPerPage to 35, which the s=35 below depends on.
        // %D0%BA%D0%BE%D1%82 is the percent-encoded UTF-8 of the search word кот.
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QList<QByteArray>>("pages"); // the page requests, in order
        // first counts from 1, so after 35 results the batch starts at 36.
        QTest::addRow("bing") << QByteArray("bing")
                              << QList<QByteArray>{"/images/search?q=%D0%BA%D0%BE%D1%82&first=1&qft=",
                                                   "/images/async?q=%D0%BA%D0%BE%D1%82&first=36&count=35&qft="};
        // The next i.js asked for from the same page, with the token and the region.
        QTest::addRow("duckduckgo") << QByteArray("duckduckgo")
                                    << QList<QByteArray>{"/?q=%D0%BA%D0%BE%D1%82&iax=images&ia=images",
                                                         "/i.js?o=json&q=%D0%BA%D0%BE%D1%82&l=wt-wt&vqd=" +
                                                             TFakeSearchService::duckToken() + "&p=1&f=,,,,,",
                                                         "/i.js?o=json&q=%D0%BA%D0%BE%D1%82&l=wt-wt&vqd=" +
                                                             TFakeSearchService::duckToken() + "&p=1&s=35&f=,,,,,"};
        // Pages count from 0 and the first goes without a number, so p=1 is the second.
        QTest::addRow("yandexweb") << QByteArray("yandexweb")
                                   << QList<QByteArray>{"/images/search?text=%D0%BA%D0%BE%D1%82",
                                                        "/images/search?text=%D0%BA%D0%BE%D1%82&p=1"};
    }

    QList<QByteArray> pageRequests() const
    {
        // Leaves out thumbnails, sources and the page's icon, which the browser asks for at times
        // of its own, so that the list can be compared exactly. /showcaptcha is kept because the
        // captcha test looks for it.
        QList<QByteArray> out;
        for (const TFakeRequest &r : service.requests()) {
            if (r.path.startsWith("/images/") || r.path.startsWith("/?") || r.path.startsWith("/i.js") ||
                r.path.startsWith("/showcaptcha"))
                out.append(r.path);
        }
        return out;
    }

    int thumbnailRequests() const
    {
        // Thumbnails come under two forms of path, so both are counted. One given as a data:
        // address makes no request and isn't in the sum.
        return int(service.requestsFor("/th?").size() + service.requestsFor("/i?id=f1a2c3-").size());
    }

private slots:
    void initTestCase()
    {
        ca = std::make_unique<TTestCa>();
        QVERIFY2(ca->valid(), qPrintable(ca->error()));
        QVERIFY(home.isValid());
        QVERIFY(files.isValid());
        // Before the browser starts: it reads the NSS database of this home once.
        qputenv("HOME", home.path().toLocal8Bit());
        QVERIFY2(ca->trustInNss(home.path()), qPrintable(ca->error()));
        // NSS serves the browser; SSL_CERT_FILE names the same authority for TLS code that reads
        // it, and a CURL_CA_BUNDLE left over from the user's environment could name another.
        qputenv("SSL_CERT_FILE", ca->caFile().toLocal8Bit());
        qunsetenv("CURL_CA_BUNDLE");
        // init() and cleanup() delete the settings file, so the folders have to point into the
        // test's home before either of them runs.
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")).toLocal8Bit());
        // Compiled in: a data folder without profiles still lists them all.
        qputenv("XDG_DATA_DIRS", home.filePath(QStringLiteral("share")).toLocal8Bit());
        QVERIFY(service.start());
        front = std::make_unique<TTlsFront>(ca->certFile(), ca->keyFile(), service.port());
        QVERIFY(front->start());
    }

    void init()
    {
        // Before the window is made, since filters kept by one test would otherwise come back in
        // the next window and change its requests.
        prRemoveSettingsFile();
        service.clearResponses();
        service.clearRequests();
        setWeb([](TFakeWebOptions &) {});
        window = std::make_unique<TfmLumora>();
        window->hosts() = hosts();
        // The harvest's requests as they are; the check of the sources is tested on its own.
        window->session().setCheckSources(0);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        driver.clear();
    }

    void cleanup()
    {
        // Asked before disarm() and checked at the very end: a failed QVERIFY2 returns at once,
        // and the window and the settings must be gone by then, or they would reach the next test.
        const bool answered = driver.allAnswered();
        driver.disarm();
        window.reset();
        prRemoveSettingsFile();
        QVERIFY2(answered, "a dialog to be answered never came");
    }

    void listedAfterTheClassicOnes()
    {
        // The order counts: other tests rely on these places, such as 0 for a classic profile and
        // 4 for DuckDuckGo in the table of checks.
        const QStringList names{QStringLiteral("Яндекс"),     QStringLiteral("Google"),
                                QStringLiteral("Апорт"),      QStringLiteral("Bing"),
                                QStringLiteral("DuckDuckGo"), QStringLiteral("Яндекс (сейчас)"),
                                QStringLiteral("Все сервисы")};
        QCOMPARE(window->cbSite->count(), names.size());
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(window->cbSite->itemText(i), names[i]);
    }

    void fortyFromTwoPagesInTheWindow_data() { pagesData(); }
    void fortyFromTwoPagesInTheWindow()
    {
        QFETCH(QByteArray, id);
        QFETCH(QList<QByteArray>, pages);
        setWeb([](TFakeWebOptions &w) { w.duckPerPage = 35; });
        search(id.constData(), 40);
        QCOMPARE(hint(), QString::fromUtf8(kMaximum));
        verifyPictures(window->lsPictures(), range(0, 40));
        QCOMPARE(pageRequests(), pages);
        // The two pages hold more than 40 results, yet only the thumbnails needed are asked for.
        QCOMPARE(thumbnailRequests(), 40);
    }

    void fortyFromTwoPagesThroughTheRun_data() { pagesData(); }
    void fortyFromTwoPagesThroughTheRun()
    {
        QFETCH(QByteArray, id);
        QFETCH(QList<QByteArray>, pages);
        setWeb([](TFakeWebOptions &w) { w.duckPerPage = 35; });
        // This test works without the window from init(); it goes first, and whatever it may have
        // asked for is then cleared from the log.
        window.reset();
        service.clearRequests();
        const TSiteCatalog catalog = TSiteCatalog::load(TSiteCatalog::folders());
        const int at = catalog.indexOf(QString::fromLatin1(id));
        QVERIFY(at >= 0);
        TPlainHost host;
        // As the window sends a web profile's thumbnails.
        host.searchFetcher.policy.web = true;
        TPictureList pictures;
        TSearchRun run(host, host.page(), host.fetcher(), pictures);
        // run() comes back when the search is over, so no wait is needed here. Its end is turned
        // into words to be compared with the same text as in the window.
        const TRunEnd end = run.run(TSiteProfile::fromData(catalog.sites[at], hosts()), QStringLiteral("кот"), 40);
        QCOMPARE(fnRunEndText(end), QString::fromUtf8(kMaximum));
        verifyPictures(pictures, range(0, 40));
        QCOMPARE(pageRequests(), pages);
    }

    void everyKindOfThumbnail_data()
    {
        QTest::addColumn<QByteArray>("id");
        for (const char *id : {"bing", "duckduckgo", "yandexweb"})
            QTest::addRow("%s", id) << QByteArray(id);
    }
    void everyKindOfThumbnail()
    {
        QFETCH(QByteArray, id);
        setWeb([](TFakeWebOptions &w) {
            // Results 1 to 3 take a kind each and 4 has no thumbnail; the rest keep the default.
            // With 6 wanted, result 6 comes in to make up for the missing 4.
            w.pngThumbs = {1};
            w.webpThumbs = {2};
            w.dataThumbs = {3};
            w.missingThumbs = {4};
        });
        search(id.constData(), 6);
        QCOMPARE(hint(), QString::fromUtf8(kMaximum));
        // The one without a thumbnail is left out; the others are the pictures served.
        verifyPictures(window->lsPictures(), {0, 1, 2, 3, 5, 6});
        QCOMPARE(window->lsPictures()[1].bitmap.size(), served(1).size());
        // Gives the check above its meaning: if both results had one size, a picture from the
        // wrong one would pass it.
        QVERIFY(served(1).size() != served(0).size());
        // The data: one came with the results.
        QCOMPARE(thumbnailRequests(), 5);
    }

    void theSourcesSizeBesideItsAddress_data()
    {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<bool>("sized");
        QTest::addRow("bing") << QByteArray("bing") << false;
        QTest::addRow("duckduckgo") << QByteArray("duckduckgo") << true;
        QTest::addRow("yandexweb") << QByteArray("yandexweb") << true;
    }
    void theSourcesSizeBesideItsAddress()
    {
        QFETCH(QByteArray, id);
        QFETCH(bool, sized);
        search(id.constData(), 2);
        window->dgPictures->setCurrent(1, 0);
        window->prSetTextOne(1, 0);
        const QString address = QString::fromUtf8(service.webSourceUrl(1));
        QCOMPARE(window->sbStatus->panelText(1), address);
        // Where the size is known, the panel keeps the bare address and the size goes into the
        // hints. Bing's results give none, and then panelHint(1) is empty.
        const QString expected = sized ? address + QStringLiteral("   1920 × 1080") : address;
        QCOMPARE(window->sbStatus->hint(), expected);
        QCOMPARE(window->sbStatus->panelHint(1), sized ? expected : QString());
        // The caption tells the thumbnail's size as ever.
        QCOMPARE(window->lsPictures()[1].caption, QStringLiteral("(2) 48 х 64"));
    }

    void theFirstPictureSavedAndItsMovedSourceDownloaded_data()
    {
        QTest::addColumn<QByteArray>("id");
        for (const char *id : {"bing", "duckduckgo", "yandexweb"})
            QTest::addRow("%s", id) << QByteArray(id);
    }
    void theFirstPictureSavedAndItsMovedSourceDownloaded()
    {
        QFETCH(QByteArray, id);
        setWeb([](TFakeWebOptions &w) { w.movedSources = {0}; });
        search(id.constData(), 3);
        QCOMPARE(int(window->lsPictures().size()), 3);
        QVERIFY(window->lsPictures()[0].source->startsWith("http://src.localhost:"));
        window->dgPictures->setCurrent(0, 0);

        // The folder is shared by all the rows, so the service's id in the name keeps one row from
        // reading the file of another.
        const QString thumb = files.filePath(QString::fromLatin1(id) + QStringLiteral("-thumb.bmp"));
        answerSaveDialog(thumb);
        pressEnter();
        QImage saved;
        QVERIFY(saved.loadFromData(readFile(thumb), "BMP"));
        // QImage compares formats as well as pixels, and a loaded BMP may have another format than
        // the decoded thumbnail, so both are brought to RGB888 first.
        QCOMPARE(saved.convertToFormat(QImage::Format_RGB888), served(0).convertToFormat(QImage::Format_RGB888));

        service.clearRequests();
        const QString source = files.filePath(QString::fromLatin1(id) + QStringLiteral("-source.jpg"));
        answerSaveDialog(source);
        pressEnter(Qt::ControlModifier);
        QVERIFY(fnWaitFor([&] { return !window->runState().busy(); }, 20000));
        QCOMPARE(readFile(source), service.sourceBody(0));
        // Plain first, then over HTTPS where it moved.
        QCOMPARE(service.requestsFor("/moved/0.jpg").size(), 1);
        QCOMPARE(service.requestsFor("/pictures/0.jpg").size(), 1);
    }

    // Today's Yandex gives each result smaller copies besides the largest, its source: they
    // come with the picture, largest first, and where the source is dead the download takes
    // the first copy: the check's choice where the sources are checked, the next address after
    // the failed one where they are not.
    void aDeadYandexSourceGivesWayToItsCopy_data()
    {
        QTest::addColumn<int>("check"); // CheckSources
        QTest::newRow("checked") << -1; // as web profiles are by default
        QTest::newRow("not checked") << 0;
    }
    void aDeadYandexSourceGivesWayToItsCopy()
    {
        QFETCH(int, check);
        // As large as the results say, so that a live source passes the check.
        setWeb([](TFakeWebOptions &w) { w.sourceSize = QSize(320, 240); });
        // init() turned the check off, so even the default of -1 has to be set here.
        window->session().setCheckSources(check);
        window->session().checkOptions().paceMs = 20;
        // Set before the search, so that the check meets the dead source as well as the download.
        service.setResponse(service.sourcePath(1), TFakeResponse::error(404));
        search("yandexweb", 3);
        QCOMPARE(int(window->lsPictures().size()), 3);
        const TPictureEntry &entry = window->lsPictures()[1];
        QCOMPARE(*entry.source, service.webSourceUrl(1));
        // The copies' sizes follow from the source's 320 × 240: divided by 2 it is 160 × 120, by 4
        // it is 80 × 60. The entry's source itself stays the dead address.
        QCOMPARE(entry.moreSources, (QList<TPictureSource>{{service.yandexCopyUrl(1, 2), QSize(160, 120)},
                                                           {service.yandexCopyUrl(1, 4), QSize(80, 60)}}));
        window->dgPictures->setCurrent(1, 0);
        if (check != 0) {
            // The panel is read only after the mark has come, since the copy is chosen by the
            // check; the text is then set anew to show that choice.
            QTRY_COMPARE_WITH_TIMEOUT(window->fnCheckMark(1), TfmLumora::TCheckMark::Passed, 20000);
            window->prSetTextOne(1, 0);
            QCOMPARE(window->sbStatus->panelText(1), QString::fromUtf8(service.yandexCopyUrl(1, 2)));
        }
        const QString name = files.filePath(QStringLiteral("copy%1.jpg").arg(check));
        answerSaveDialog(name);
        pressEnter(Qt::ControlModifier);
        // The download goes on in the window's loop; its file comes whole, by its name.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(name), service.yandexCopyBody(1, 2), 20000);
        // One request in both rows: either the check asks once and the download leaves the dead
        // address alone, or the download itself asks once and goes on to the copy.
        QCOMPARE(service.requestsFor(service.sourcePath(1)).size(), 1);
        QVERIFY(service.requestsFor("/smaller/1-b.jpg").isEmpty());
    }

    void yandexCaptchaEndsTheRun()
    {
        setWeb([](TFakeWebOptions &w) { w.yandexCaptcha = true; });
        search("yandexweb", 40);
        QCOMPARE(hint(), QString::fromUtf8(kCaptcha));
        QVERIFY(window->lsPictures().empty());
        const QList<QByteArray> pages = pageRequests();
        // The search page and the captcha page it leads to, with no second attempt after them.
        QCOMPARE(pages.size(), 2);
        QVERIFY(pages[0].startsWith("/images/search?text="));
        QVERIFY(pages[1].startsWith("/showcaptcha?"));
        QCOMPARE(thumbnailRequests(), 0);
    }

    QAction *filterAction(const QString &name) const
    {
        // findChildren() goes down into submenus, so the visible text alone finds a filter. A text
        // that isn't in the menu gives null.
        for (QAction *a : fnPart<QMenu>(*window, "pmFilters")->findChildren<QAction *>()) {
            if (a->text() == name)
                return a;
        }
        return nullptr;
    }

    // The filters the profile offers change its requests as it says, and stay chosen.
    void filtersChangeTheRequestsAndAreKept()
    {
        // A classic profile offers none.
        window->cbSite->setCurrentIndex(0);
        QVERIFY(!fnPart<QToolButton>(*window, "sbFilters")->isEnabled());
        window->cbSite->setCurrentIndex(window->siteList().indexOf(QStringLiteral("duckduckgo")));
        QVERIFY(fnPart<QToolButton>(*window, "sbFilters")->isEnabled());
        QAction *large = filterAction(QStringLiteral("Большие"));
        QAction *photo = filterAction(QStringLiteral("Фотографии"));
        QAction *clipart = filterAction(QStringLiteral("Клипарт"));
        QVERIFY(large && photo && clipart);
        large->trigger();
        clipart->trigger();
        photo->trigger(); // one choice per filter: photo replaces clip art
        QVERIFY(!clipart->isChecked());
        search("duckduckgo", 5);
        QCOMPARE(hint(), QString::fromUtf8(kMaximum));
        const QList<TFakeRequest> asked = service.requestsFor("/i.js");
        QCOMPARE(asked.size(), 1);
        // Each filter has its own place between the commas: there are five, as in the unfiltered
        // f=,,,,, with the size in the second place and the type in the fourth.
        QVERIFY2(asked[0].path.endsWith("&f=,size:Large,,type:photo,,"), asked[0].path.constData());

        // Kept in the settings, for each profile of its own.
        window->close();
        // The new window is built before the assignment destroys the old one, so it finds the
        // filters only if they were written by the time close() returned.
        window = std::make_unique<TfmLumora>();
        window->hosts() = hosts();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->cbSite->setCurrentIndex(window->siteList().indexOf(QStringLiteral("duckduckgo")));
        QVERIFY(filterAction(QStringLiteral("Большие"))->isChecked());
        QVERIFY(filterAction(QStringLiteral("Фотографии"))->isChecked());
        window->cbSite->setCurrentIndex(window->siteList().indexOf(QStringLiteral("bing")));
        // Bing has a filter of the same name, but the choice made for DuckDuckGo must not show in
        // it.
        QVERIFY(!filterAction(QStringLiteral("Большие"))->isChecked());
        filterAction(QStringLiteral("Горизонтальные"))->trigger();
        service.clearRequests();
        search("bing", 5);
        // value(0) gives an empty array if no page was asked for, so the comparison fails without
        // an index out of range.
        QCOMPARE(pageRequests().value(0),
                 QByteArray("/images/search?q=%D0%BA%D0%BE%D1%82&first=1&qft=+filterui:aspect-wide"));
    }

    // The health check runs each profile's canary query and tells the step that failed.
    void healthCheckTellsEachServicesStep()
    {
        window.reset();
        const TSiteCatalog catalog = TSiteCatalog::load({});
        TSiteChecker checker(hosts());
        // Filled in the order of the ids, so in both rounds rows[0] is Bing, rows[1] DuckDuckGo
        // and rows[2] Yandex.
        QList<TSiteCheckRow> rows;
        for (const char *id : {"bing", "duckduckgo", "yandexweb"})
            rows += checker.check(catalog.sites[catalog.indexOf(QLatin1String(id))]);
        for (const TSiteCheckRow &r : rows) {
            QVERIFY2(r.ok, qPrintable(r.site + QStringLiteral(": ") + r.step));
            QCOMPARE(r.step, QStringLiteral("исправен"));
            QCOMPARE(r.results, QStringLiteral("30 из 30"));
            QCOMPARE(r.sources, QStringLiteral("3 из 3"));
        }
        QCOMPARE(rows[1].token, QStringLiteral("найден"));

        // Three failures at once, each service stopping at its own: Bing at the unknown layout,
        // DuckDuckGo at the missing token, before any answer of i.js is read, and Yandex at the
        // captcha.
        setWeb([](TFakeWebOptions &w) {
            w.duckToken = TDuckToken::None;
            w.yandexCaptcha = true;
            w.unknownLayout = true;
        });
        rows.clear();
        for (const char *id : {"bing", "duckduckgo", "yandexweb"})
            rows += checker.check(catalog.sites[catalog.indexOf(QLatin1String(id))]);
        QVERIFY(!rows[0].ok);
        QVERIFY2(rows[0].step.contains(QStringLiteral("профиль Bing её не распознал")), qPrintable(rows[0].step));
        QCOMPARE(rows[1].token, QStringLiteral("не найден"));
        QCOMPARE(rows[1].step, QStringLiteral("Поиск завершён: не найден ключ сеанса сайта (vqd)"));
        QCOMPARE(rows[2].detector, QStringLiteral("капча"));
        QCOMPARE(rows[2].page, QStringLiteral("да"));
        const QString table = TSiteChecker::table(rows);
        QVERIFY(table.startsWith(QStringLiteral("Сайт")));
        // A heading line and three rows, each with its newline.
        QCOMPARE(table.count(QLatin1Char('\n')), 4);
        QVERIFY(table.contains(QStringLiteral("капча")));
    }

    // "Проверить сервисы" in the About button's menu shows the same rows in a table.
    void checkSitesFromTheWindow()
    {
        setWeb([](TFakeWebOptions &w) { w.duckToken = TDuckToken::None; });
        // Copied out by the handler while the dialog is still open. If some other dialog comes,
        // both lists stay empty and the size check below fails.
        QStringList site, step;
        driver.handleNext([&](QWidget *modal) {
            auto *table = modal->findChild<QTableWidget *>(QStringLiteral("tbCheckSites"));
            if (table) {
                for (int r = 0; r < table->rowCount(); ++r) {
                    site += table->item(r, 0)->text();
                    step += table->item(r, 7)->text();
                }
            }
            modal->close();
        });
        QAction *check = window->findChild<QAction *>(QStringLiteral("opCheckSites"));
        QVERIFY(check);
        check->trigger();
        // The seven entries of the window's list less the last, which stands for all the services
        // and isn't a site of its own.
        QCOMPARE(site.size(), 6);
        QCOMPARE(site[4], QStringLiteral("DuckDuckGo"));
        QCOMPARE(step[4], QStringLiteral("Поиск завершён: не найден ключ сеанса сайта (vqd)"));
        QCOMPARE(step[3], QStringLiteral("исправен"));
        QCOMPARE(step[5], QStringLiteral("исправен"));
    }

    // Each service in each variation its public clients document: the pictures found, in
    // their order, none twice, and the words of the end.
    void variations_data()
    {
        // The rows carry an index into kVariations, since an int needs no metatype declaration for
        // a test column, as TVariation would.
        QTest::addColumn<int>("at");
        for (int i = 0; i < int(std::size(kVariations)); ++i)
            QTest::addRow("%s", kVariations[i].name) << i;
    }
    void variations()
    {
        QFETCH(int, at);
        const TVariation &v = kVariations[at];
        setWeb(v.web);
        search(v.id, v.max);
        QCOMPARE(hint(), QString::fromUtf8(v.hint));
        verifyPictures(window->lsPictures(), range(0, v.pictures));
        // A set drops repeats, so a source that came twice would leave it smaller than the number
        // of pictures.
        QSet<QByteArray> sources;
        for (const TPictureEntry &p : window->lsPictures())
            sources.insert(p.source.value_or(QByteArray()));
        QCOMPARE(int(sources.size()), v.pictures);
        QCOMPARE(pageRequests().size(), v.pages);
    }
};

LUMORA_TEST_MAIN(TestTodayServices)
#include "test_today_services.moc"
