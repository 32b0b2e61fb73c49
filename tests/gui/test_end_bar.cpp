/*
 * Drives the real Lumora window against a fake search service and checks when the message bar
 * above the table appears, what it says and how it goes away. Each test gets a fresh window from
 * init(). A test typically calls prepare() to make the service or the window misbehave, runs a
 * search through the keyword box, then compares the bar with the status bar's hint and the table's
 * geometry. A search runs inside the key press or click that starts it, so a look at the window in
 * mid-run has to be arranged beforehand with a timer object that fires while events are pumped.
 * The service, the TLS front and the test authority are shared by the tests, which is why init()
 * resets responses, options and the certificate variable.
 */
#include "DialogDriver.h"
#include "FakeSearchService.h"
#include "TestCa.h"
#include "TestMain.h"
#include "TlsFront.h"
#include "Waits.h"
#include "WindowFixture.h"

#include "app/unLumora.h"
#include "core/TableGeometry.h"
#include "platform/io/SettingsFile.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/MessageBar.h"
#include "platform/ui/PageWindow.h"
#include "platform/ui/Panel.h"
#include "platform/ui/SpinEdit.h"
#include "platform/ui/StatusBar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include <memory>

namespace
{

// Runs an action in every event pump of the run until it returns true.
class TDuringRun : public QObject
{
public:
    // A zero-interval timer fires whenever the event loop has nothing else waiting, so an object
    // made before the search gets its turns inside it. The action has to return false until the
    // moment it waits for has come, and the object has to stay alive until the search returns.
    explicit TDuringRun(std::function<bool()> action) : m_action(std::move(action))
    {
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // Stopping on true makes the action's effect happen once: an Esc sent from here is not
            // sent again on the next tick.
            if (m_action())
                m_timer.stop();
        });
        m_timer.start();
    }

private:
    // Declared before the timer, so it is destroyed after it and no tick can meet a dead action.
    std::function<bool()> m_action;
    QTimer m_timer;
};

// Asks for consent or says it found nothing, as its pages say.
const char kAsksProfile[] =
    "{\"id\": \"webasks\", \"name\": \"Вопросы\", \"host\": \"web.localhost\", \"transport\": \"web\",\n"
    " \"firstPage\": \"https://{host}/asks/search?q={keys}\",\n"
    " \"nextPage\": \"https://{host}/asks/search?q={keys}&p={page}\",\n"
    " \"thumbnail\": {\"contains\": [\"/th/\"]}, \"source\": {\"after\": \"src=\"},\n"
    " \"detectors\": [{\"kind\": \"consent\", \"selector\": \"form#consent\"},\n"
    "                 {\"kind\": \"nothing\", \"selector\": \".nothing-found\"}]}\n";

// This and the sentences below are compared with the hint on the count panel, so a change of
// wording in the program has to be made here too.
const char kCaptcha[] = "Сайт просит подтвердить, что вы не робот: ответьте на странице "
                        "(\"Показать страницу\" в меню счётчика) и повторите поиск";
const char kConsent[] = "Сайт просит согласия с его условиями: ответьте на странице "
                        "(\"Показать страницу\" в меню счётчика) и повторите поиск";
const char kRefused[] = "Сайт ограничил число запросов: подождите несколько минут и повторите поиск";
// The 2 seconds are the PageSeconds=2 that prepare() writes to the settings; the two numbers
// change together.
const char kLate[] = "Поиск завершён: страница результатов не загрузилась за 2 секунды";
// Expected in two cases: with a bar when the run brought no pictures, and without one when it ends
// after 15. The sentence alone therefore does not decide whether the bar shows.
const char kNoThumbnails[] =
    "Поиск завершён: на странице результатов одно изображение, и оно не прошло фильтр миниатюр сайта";
const char kMaximum[] = "Поиск завершён: набрано заданное число картинок";

using TLevel = TMessageBar::TLevel;

} // namespace

// The bar above the table that tells an end needing the user's attention: on the real
// window, against the fake service, the classic profiles over plain HTTP and today's over
// HTTPS with a test authority trusted as a user's system would trust it.
class TestEndBar : public QObject
{
    Q_OBJECT

    std::unique_ptr<TTestCa> ca;
    QTemporaryDir home;
    // Declared before the front and the window, so at destruction the window goes first, then the
    // front, and the service last.
    TFakeSearchService service;
    std::unique_ptr<TTlsFront> front;
    std::unique_ptr<TfmLumora> window;
    std::unique_ptr<QTcpServer> closed; // a port nothing answers on
    TDialogDriver driver;
    // How often the window asked to quit. The handler set in open() just counts, so a test can
    // check that nothing was asked.
    int quits = 0;

    // Joins the plain HTTP hosts with the web ones; where both have a key, the web value wins
    // because it is written later.
    TSiteHosts hosts() const
    {
        TSiteHosts h = service.siteHosts();
        const TSiteHosts web = service.webHosts();
        for (auto it = web.entries.begin(); it != web.entries.end(); ++it)
            h.setValue(it.key(), it.value());
        // The webasks profile names its host without a port, and the front's port is known only at
        // run time. With the front on port 40123 the entry becomes web.localhost:40123.
        h.setValue(fnSiteHostKey(QStringLiteral("webasks"), QStringLiteral("Host")),
                   QStringLiteral("web.localhost:%1").arg(front->port()));
        return h;
    }

    // A window of its own with these [Sites] entries.
    void open(const QByteArray &sites = {})
    {
        // The old window goes before the settings file is removed, so whatever it might write
        // while closing cannot reach the new window.
        window.reset();
        prRemoveSettingsFile();
        if (!sites.isEmpty()) {
            // The file object lives in this block so that it is flushed and closed before the
            // window is built. For "PageSeconds=2" the file reads [Sites], then PageSeconds=2;
            // with no entries there is no file at all.
            QFile settings(fnSettingsLocation(QCoreApplication::applicationFilePath()));
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write("[Sites]\n" + sites + "\n");
        }
        window = std::make_unique<TfmLumora>();
        window->setOnQuit([this] { ++quits; });
        window->hosts() = hosts();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Starts from default options on each call, so nothing carries over from an earlier one and an
    // empty change is a reset. The base is 3 pages of 5 pictures, 15 in all, the number the "no
    // more pages" row expects.
    void setOptions(const std::function<void(TFakeSearchOptions &)> &change)
    {
        TFakeSearchOptions o;
        o.perPage = 5;
        o.pages = 3;
        o.web.tlsPort = front->port();
        change(o);
        service.setOptions(o);
    }

    // Fills in the controls as a user would and presses Enter. It returns when the run is over, so
    // the caller can check the end at once.
    void search(const QByteArray &id, int max, const QString &keys = QStringLiteral("кот"))
    {
        window->cbKeys->setEditText(keys);
        // The position in the site list is used as the combo box index, so both have to keep the
        // same order. An unknown id gives -1 and fails here, before a search for the wrong site
        // can start.
        const int at = window->siteList().indexOf(QString::fromLatin1(id));
        QVERIFY2(at >= 0, id.constData());
        window->cbSite->setCurrentIndex(at);
        window->seMax->setValue(max);
        window->cbKeys->setFocus();
        // The whole run happens inside this key press.
        QTest::keyClick(window->cbKeys, Qt::Key_Return);
        // Usually true at once, as the key press has already returned; the two minutes are a limit
        // for a run that is still busy then.
        QVERIFY(fnWaitFor([&] { return !window->runState().busy(); }, 120000));
    }

    QString hint() const { return window->sbStatus->panelHint(0); }
    // Looked up by object name on each call, so it follows the current window after open() has
    // replaced it. A hidden bar is found too.
    TMessageBar *bar() const { return window->findChild<TMessageBar *>(QStringLiteral("mbEnd")); }

    // The part of the window between the keyword panel and the status bar.
    QRect middle() const
    {
        // In window coordinates. With a 512 by 488 window, a keyword panel 40 high and a status
        // bar 20 high, this is x 0, y 40, 512 wide and 428 high.
        return {0, window->pnKeys->height(), window->width(),
                window->height() - window->pnKeys->height() - window->sbStatus->height()};
    }

    // The table fills what the bar leaves of the middle, and is laid out for its width.
    void verifyTableBelowTheBar()
    {
        const QRect bar = fnPart<TMessageBar>(*window, "mbEnd")->geometry();
        const QRect table = window->dgPictures->geometry();
        QVERIFY(bar.height() > 0);
        // QRect::bottom() is the last row inside the rectangle, so a bar ending at 69 and a table
        // starting at 70 pass. The bar also has to start below the top of the middle, not on it.
        QVERIFY2(bar.top() > middle().top() && bar.bottom() < table.top(), "the bar lies above the table");
        QCOMPARE(table.left(), middle().left());
        QCOMPARE(table.width(), middle().width());
        QCOMPARE(table.bottom(), middle().bottom());
        // Leaves room for narrow side margins: in a window 512 wide the bar must be at least 503.
        QVERIFY(bar.width() > middle().width() - 10);
        const int n = int(window->lsPictures().size());
        if (n > 0) {
            // The expected shape is worked out from the table's present client width, so a table
            // that kept the columns of an earlier width fails.
            const TTableShape shape =
                fnTableShape(n, window->dgPictures->clientWidth(), window->dgPictures->defaultColWidth());
            QCOMPARE(window->dgPictures->colCount(), shape.cols);
        }
    }

    // The bar must exist but be hidden, and the table must have the whole middle, so a hidden bar
    // that still holds its strip fails too.
    void verifyNoBar()
    {
        QVERIFY(bar()->isHidden());
        QCOMPARE(window->dgPictures->geometry(), middle());
    }

    // A key as the keyboard gives it: to the window's control with the focus, or the window.
    void pressKey(int key)
    {
        // Asks the window for its own focus widget rather than the application, so the key has a
        // target even when the window is not the active one.
        QWidget *target = window->focusWidget() ? window->focusWidget() : window.get();
        QTest::keyClick(target, Qt::Key(key));
    }

    // A null widget counts as outside, since the application may have no focus widget at all.
    static bool inBar(QWidget *w, QWidget *bar) { return w && (w == bar || bar->isAncestorOf(w)); }

    // Sets up the service (and the window) for one of the ends below.
    void prepare(const QByteArray &setup)
    {
        // The names are those of the data rows, passed on as the current data tag. A new row needs
        // a branch here, or the last one fails it.
        if (setup == "captcha page") {
            setOptions([](TFakeSearchOptions &o) { o.web.yandexCaptcha = true; });
        } else if (setup == "consent page") {
            // The form's id matches the consent selector form#consent in the webasks profile,
            // which is what makes this page a question rather than a page of results.
            service.setResponse("/asks/search*", TFakeResponse::ok("<html><body><form id=\"consent\" "
                                                                   "action=\"/asks/yes\"><button>Да</button>"
                                                                   "</form></body></html>"));
        } else if (setup == "rate limit (429)") {
            setOptions([](TFakeSearchOptions &o) { o.web.duckStatus = 429; });
        } else if (setup == "page timed out" || setup == "page timed out after pictures") {
            // The time limit comes from the settings, so a new window is opened for it. The old
            // one is destroyed here, so callers must not keep pointers to its controls across this
            // call.
            open("PageSeconds=2");
            TFakeResponse silent = TFakeResponse::own();
            silent.silent = true;
            // Pages count from 0 in this address: silencing p=1 holds back the second page, so the
            // 5 pictures of the first arrive before the timeout.
            service.setResponse(setup == "page timed out" ? "/yandsearch*" : "/yandsearch?p=1&*", silent);
        } else if (setup == "thumbnail refused (404)") {
            service.setResponse("/i?id=*", TFakeResponse::error(404));
        } else if (setup == "certificate refused") {
            // Picture downloads go by this variable while the browser trusts the test authority
            // through the NSS database. The results page therefore still loads and the thumbnails
            // are what fail. init() puts the right file back.
            qputenv("SSL_CERT_FILE", ca->otherCaFile().toLocal8Bit());
        } else if (setup == "nothing found") {
            setOptions([](TFakeSearchOptions &o) { o.pages = 0; });
        } else if (setup == "nothing found, the site says") {
            service.setResponse("/asks/search*",
                                TFakeResponse::ok("<html><body><p class=\"nothing-found\">Ничего</p></body></html>"));
        } else if (setup == "page not loaded") {
            window->hosts().yandexHost = QStringLiteral("127.0.0.1:%1").arg(closed->serverPort());
        } else if (setup == "a later page's first thumbnail refused") {
            // With 5 pictures a page, indexes 0 to 4 are on page 1 and index 5 is the first on
            // page 2. The run keeps 5 pictures and names the 1st thumbnail of page 2.
            service.setResponse(service.thumbnailPath(TFakeSite::Yandex, 5), TFakeResponse::error(404));
        } else {
            QFAIL(setup.constData());
        }
    }

private slots:
    void initTestCase()
    {
        // Runs once, in an order that matters: the authority before the front that uses its
        // certificate, the service before the front that needs its port, and the environment
        // before init() opens the first window.
        ca = std::make_unique<TTestCa>();
        QVERIFY2(ca->valid(), qPrintable(ca->error()));
        QVERIFY(home.isValid());
        // Before the browser starts: it reads the NSS database of this home once.
        qputenv("HOME", home.path().toLocal8Bit());
        QVERIFY2(ca->trustInNss(home.path()), qPrintable(ca->error()));
        // An inherited value could name other authorities than SSL_CERT_FILE, on which the
        // certificate test depends.
        qunsetenv("CURL_CA_BUNDLE");
        // Points settings and data into the temporary home, so the tests neither read nor change
        // those of the person running them.
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")).toLocal8Bit());
        // The package's profile folder as the build lays it out, and a profile of the user's.
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral(".config/lumora/sites"))));
        QFile profile(home.filePath(QStringLiteral(".config/lumora/sites/webasks.json")));
        QVERIFY(profile.open(QIODevice::WriteOnly));
        profile.write(kAsksProfile);
        profile.close();
        QVERIFY(service.start());
        front = std::make_unique<TTlsFront>(ca->certFile(), ca->keyFile(), service.port());
        QVERIFY(front->start());
        closed = std::make_unique<QTcpServer>();
        // Port 0 lets the system pick a free one, so no fixed number can clash with a server
        // already running.
        QVERIFY(closed->listen(QHostAddress::LocalHost, 0));
        closed->close();
    }

    // Puts back what a previous test or row may have changed, then opens the window last so that
    // it starts under the restored environment.
    void init()
    {
        qputenv("SSL_CERT_FILE", ca->caFile().toLocal8Bit());
        service.clearResponses();
        service.clearRequests();
        setOptions([](TFakeSearchOptions &) {});
        quits = 0;
        driver.clear();
        open();
    }

    void cleanup()
    {
        // Read before disarm() and checked only at the end: a failing QVERIFY2 returns at once,
        // and the window and settings must be gone by then.
        const bool answered = driver.allAnswered();
        driver.disarm();
        window.reset();
        prRemoveSettingsFile();
        QVERIFY2(answered, "a dialog to be answered never came");
    }

    // Each row's name is also the setup that prepare() carries out. An empty button text means
    // that the bar offers no action.
    void anEndThatNeedsTheUserShowsTheBar_data()
    {
        QTest::addColumn<QByteArray>("site");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("sentence"); // the hint's, which it starts with
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("pictures");
        const QString show = QStringLiteral("Показать страницу");
        const QString repeat = QStringLiteral("Повторить");
        const int warning = int(TLevel::Warning);
        const int error = int(TLevel::Error);
        const int information = int(TLevel::Information);
        QTest::newRow("captcha page") << QByteArray("yandexweb") << 40 << QString::fromUtf8(kCaptcha) << show << warning
                                      << 0;
        QTest::newRow("consent page") << QByteArray("webasks") << 10 << QString::fromUtf8(kConsent) << show << warning
                                      << 0;
        QTest::newRow("rate limit (429)")
            << QByteArray("duckduckgo") << 40 << QString::fromUtf8(kRefused) << QString() << warning << 0;
        QTest::newRow("page timed out") << QByteArray("yandex") << 10 << QString::fromUtf8(kLate) << repeat << error
                                        << 0;
        QTest::newRow("page timed out after pictures")
            << QByteArray("yandex") << 10 << QString::fromUtf8(kLate) << repeat << error << 5;
        // The address comes from the running service; Qt Test calls initTestCase() before the data
        // functions, so it has been started by now.
        QTest::newRow("thumbnail refused (404)")
            << QByteArray("yandex") << 10
            << QStringLiteral("Поиск завершён: миниатюра ") +
                   QString::fromUtf8(service.thumbnailUrl(TFakeSite::Yandex, 0)) +
                   QStringLiteral(" не загрузилась за 9 попыток, последняя причина: сервер ответил кодом HTTP 404 "
                                  "(1-я на странице результатов 1)")
            << QString() << error << 0;
        QTest::newRow("a later page's first thumbnail refused")
            << QByteArray("yandex") << 10
            << QStringLiteral("Поиск завершён: миниатюра ") +
                   QString::fromUtf8(service.thumbnailUrl(TFakeSite::Yandex, 5)) +
                   QStringLiteral(" не загрузилась за 9 попыток, последняя причина: сервер ответил кодом HTTP 404 "
                                  "(1-я на странице результатов 2)")
            << QString() << error << 5;
        // Cut off in mid-sentence because the hint is compared by its beginning; the test checks
        // the reason given later in the hint separately.
        QTest::newRow("certificate refused")
            << QByteArray("yandexweb") << 10 << QStringLiteral("Поиск завершён: результаты найдены, но ни одна из")
            << QString() << error << 0;
        QTest::newRow("nothing found") << QByteArray("yandex") << 10 << QString::fromUtf8(kNoThumbnails) << QString()
                                       << information << 0;
        QTest::newRow("nothing found, the site says")
            << QByteArray("webasks") << 10 << QStringLiteral("Поиск завершён: сайт ничего не нашёл по этому запросу")
            << QString() << information << 0;
        QTest::newRow("page not loaded")
            << QByteArray("yandex") << 10
            << QStringLiteral("Поиск завершён: страница результатов не загрузилась (сервер не принял соединение "
                              "(net::ERR_CONNECTION_REFUSED))")
            << QString() << error << 0;
    }
    void anEndThatNeedsTheUserShowsTheBar()
    {
        QFETCH(QByteArray, site);
        QFETCH(int, max);
        QFETCH(QString, sentence);
        QFETCH(QString, button);
        QFETCH(int, level);
        QFETCH(int, pictures);
        prepare(QTest::currentDataTag());
        QWidget *focusBefore = nullptr;
        // Notes which widget had the focus while the search was running, to show that the bar is
        // not involved then either. Until the window is busy it returns false and is asked again.
        TDuringRun probe([&] {
            if (!window->runState().busy())
                return false;
            focusBefore = QApplication::focusWidget();
            return true;
        });
        search(site, max);

        QVERIFY2(hint().startsWith(sentence), qPrintable(hint()));
        if (QByteArray(QTest::currentDataTag()) == "certificate refused")
            QVERIFY2(hint().contains(QStringLiteral("последняя причина: сертификат сервера не прошёл проверку")),
                     qPrintable(hint()));
        QCOMPARE(int(window->lsPictures().size()), pictures);
        TMessageBar *shown = bar();
        QVERIFY(shown);
        QVERIFY(shown->isVisible());
        // The bar says what the count panel's hint says, which stays as it was.
        QCOMPARE(shown->text(), hint());
        QCOMPARE(shown->actionText(), button);
        // A row without button text expects the button itself to be hidden, not shown empty.
        QCOMPARE(shown->actionButton()->isVisible(), !button.isEmpty());
        QVERIFY(shown->closeButton()->isVisible());
        QCOMPARE(int(shown->level()), level);
        verifyTableBelowTheBar();
        // It took no focus, nor did anything in it.
        QVERIFY(!inBar(QApplication::focusWidget(), shown));
        QVERIFY(!inBar(focusBefore, shown));
        // With NoFocus neither Tab nor a click can move the keyboard into the bar, so keys go on
        // reaching the table or the keyword box.
        QCOMPARE(shown->focusPolicy(), Qt::NoFocus);
        QCOMPARE(shown->actionButton()->focusPolicy(), Qt::NoFocus);
        QCOMPARE(shown->closeButton()->focusPolicy(), Qt::NoFocus);
    }

    void anOrdinaryEndShowsNone_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<int>("pictures");
        QTest::newRow("maximum") << QStringLiteral("maximum") << QString::fromUtf8(kMaximum) << 3;
        // The maximum stays at 100 for this row, so all 3 pages of 5 are used up and the run ends
        // at 15.
        QTest::newRow("no more pages") << QStringLiteral("no more pages") << QString::fromUtf8(kNoThumbnails) << 15;
        QTest::newRow("stopped by the user")
            << QStringLiteral("stopped") << QStringLiteral("Поиск остановлен пользователем") << 2;
    }
    void anOrdinaryEndShowsNone()
    {
        QFETCH(QString, way);
        // This local name hides the method hint(), hence the this-> in the comparison below.
        QFETCH(QString, hint);
        QFETCH(int, pictures);
        int max = 100;
        // Declared outside the branch so that the timer is still alive while search() runs.
        std::unique_ptr<TDuringRun> stopper;
        if (way == QLatin1String("maximum")) {
            max = 3;
        } else if (way == QLatin1String("stopped")) {
            // The third thumbnail never comes: the run is still under way when Esc comes.
            TFakeResponse silent = TFakeResponse::own();
            silent.silent = true;
            // Index 2 is the third thumbnail: pictures 0 and 1 arrive, then the run waits, which
            // gives exactly the 2 pictures the row expects.
            service.setResponse(service.thumbnailPath(TFakeSite::Yandex, 2), silent);
            stopper = std::make_unique<TDuringRun>([&] {
                if (window->lsPictures().size() < 2)
                    return false;
                pressKey(Qt::Key_Escape);
                return true;
            });
        }
        search("yandex", max);
        QCOMPARE(this->hint(), hint);
        QCOMPARE(int(window->lsPictures().size()), pictures);
        verifyNoBar();
    }

    // Shown until the next search starts: gone while it runs, and after an ordinary end.
    void theBarGoesWhenTheNextSearchStarts()
    {
        prepare("thumbnail refused (404)");
        search("yandex", 10);
        QVERIFY(bar()->isVisible());

        // Takes away the 404 answer, or the second search would end like the first and show the
        // bar again.
        service.clearResponses();
        TFakeResponse silent = TFakeResponse::own();
        silent.silent = true;
        // Picture 0 arrives and picture 1 never does, which keeps the run busy long enough to be
        // looked at.
        service.setResponse(service.thumbnailPath(TFakeSite::Yandex, 1), silent);
        bool seen = false;
        bool hiddenWhileBusy = false;
        QRect tableWhileBusy;
        TDuringRun probe([&] {
            // The first search ended without pictures, so a list that is no longer empty shows
            // that the second one is well under way.
            if (!window->runState().busy() || window->lsPictures().empty())
                return false;
            // Tells a probe that ran from one that never got its turn; without it the other values
            // would just be their initial ones.
            seen = true;
            hiddenWhileBusy = bar()->isHidden();
            tableWhileBusy = window->dgPictures->geometry();
            // Ends the run, which would otherwise go on waiting for the silent thumbnail.
            pressKey(Qt::Key_Escape);
            return true;
        });
        search("yandex", 10);
        QVERIFY(seen);
        QVERIFY(hiddenWhileBusy);
        QCOMPARE(tableWhileBusy, middle());
        QCOMPARE(hint(), QStringLiteral("Поиск остановлен пользователем"));
        verifyNoBar();
    }

    // The cross hides it; the table takes the middle again, the hint stays, the keys are
    // where they were.
    void theCrossClosesTheBar()
    {
        prepare("a later page's first thumbnail refused");
        search("yandex", 10);
        QVERIFY(bar()->isVisible());
        const QString told = hint();
        // The focus is put on the table first, so the check after the click can show that the
        // cross did not take it.
        window->dgPictures->setFocus();
        QTest::mouseClick(bar()->closeButton(), Qt::LeftButton);
        verifyNoBar();
        QCOMPARE(hint(), told);
        QCOMPARE(QApplication::focusWidget(), window->dgPictures);
        // It stays closed through a resize.
        window->resize(700, 560);
        // A resize lays the window out again, and that must not bring the closed bar back or keep
        // room for it.
        verifyNoBar();
        window->resize(512, 488);
    }

    // The bar is no dialog: the table and the window's keys work as ever while it shows,
    // and the window can be resized with it.
    void theKeysAndTheTableWorkWhileTheBarShows()
    {
        prepare("a later page's first thumbnail refused");
        search("yandex", 10);
        QVERIFY(bar()->isVisible());
        QCOMPARE(int(window->lsPictures().size()), 5);
        window->dgPictures->setFocus();
        QCOMPARE(window->dgPictures->col(), 0);
        pressKey(Qt::Key_Right);
        QCOMPARE(window->dgPictures->col(), 1);
        // One step right from column 0 makes picture 1 current, and panel 1 of the status bar then
        // shows that picture's source address.
        QCOMPARE(window->sbStatus->panelText(1), QString::fromUtf8(service.sourceUrl(1)));

        // Enter saves the current picture: its dialog comes (and is let go).
        driver.answer(QString());
        // The answer is set up before the key press because the dialog comes up while the key is
        // still being handled.
        pressKey(Qt::Key_Return);
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen().first().title, QStringLiteral("Файл для сохранения картинки"));
        QVERIFY(bar()->isVisible());

        // Esc asks whether to end the program; no keeps it.
        driver.answer(QStringLiteral("Нет"));
        pressKey(Qt::Key_Escape);
        // The list of dialogs seen grows over the test, so the save dialog still counts and the
        // question is the second.
        QCOMPARE(driver.seen().size(), 2);
        QCOMPARE(driver.seen().last().text, QStringLiteral("Завершить работу программы?"));
        QCOMPARE(quits, 0);
        QVERIFY(bar()->isVisible());
        QVERIFY(!inBar(QApplication::focusWidget(), bar()));

        // A wider window: the bar follows its width, the table's columns its own.
        window->resize(900, 600);
        // The window system may apply a resize later, so the width is polled before the geometry
        // is checked.
        QTRY_COMPARE(window->width(), 900);
        verifyTableBelowTheBar();
        window->resize(512, 488);
        QTRY_COMPARE(window->width(), 512);
        verifyTableBelowTheBar();
    }

    // "Повторить" starts the search that ended, whatever was typed meanwhile.
    void repeatStartsTheSameSearchAgain()
    {
        prepare("page timed out");
        search("yandex", 3, QStringLiteral("закат"));
        QCOMPARE(hint(), QString::fromUtf8(kLate));
        QCOMPARE(bar()->actionText(), QStringLiteral("Повторить"));
        // All three inputs are changed, so a repeat that read the controls would look for another
        // word on another site with another maximum.
        window->cbKeys->setEditText(QStringLiteral("другое"));
        window->seMax->setValue(50);
        window->cbSite->setCurrentIndex(window->siteList().indexOf(QStringLiteral("google")));

        service.clearResponses();
        // Forgets the requests of the first search, so that the first one found below belongs to
        // the repeat.
        service.clearRequests();
        // The whole run happens inside the click.
        QTest::mouseClick(bar()->actionButton(), Qt::LeftButton);
        QVERIFY(fnWaitFor([&] { return !window->runState().busy(); }, 120000));
        const QList<TFakeRequest> pages = service.requestsFor("/yandsearch");
        QVERIFY(!pages.isEmpty());
        // This is "закат" in percent-encoded UTF-8, two bytes a letter: D0 B7 is "з", D0 B0 is
        // "а", and so on up to D1 82 for "т".
        QVERIFY2(pages.first().path.contains("text=%D0%B7%D0%B0%D0%BA%D0%B0%D1%82"), pages.first().path.constData());
        // The repeat kept the maximum of 3, which the first page of 5 is enough to reach.
        QCOMPARE(hint(), QString::fromUtf8(kMaximum));
        QCOMPARE(int(window->lsPictures().size()), 3);
        QCOMPARE(window->cbKeys->currentText(), QStringLiteral("закат"));
        verifyNoBar();
    }

    // "Показать страницу" opens the page the site asks on, in the window the status bar's
    // menu opens too.
    void showPageOpensTheSitesQuestion()
    {
        prepare("captcha page");
        search("yandexweb", 10);
        QCOMPARE(bar()->actionText(), QStringLiteral("Показать страницу"));
        // No page window may exist yet, so the one found after the click must come from the
        // button.
        QVERIFY(!window->findChild<TPageWindow *>());
        QTest::mouseClick(bar()->actionButton(), Qt::LeftButton);
        TPageWindow *page = nullptr;
        // The assignment is part of the polled condition, so page holds the window found by the
        // last try.
        QTRY_VERIFY((page = window->findChild<TPageWindow *>()) != nullptr);
        QVERIFY(page->isVisible());
        // Only the path is compared, since the host part carries a port that changes from run to
        // run.
        QTRY_COMPARE_WITH_TIMEOUT(page->page()->url().path(), QStringLiteral("/showcaptcha"), 20000);
        page->close();
        // findChild() finds hidden windows too, so closing has to destroy the page window, not
        // merely hide it.
        QTRY_VERIFY(window->findChild<TPageWindow *>() == nullptr);
        // The bar stays until the next search.
        QVERIFY(bar()->isVisible());
    }

    // With LUMORA_SHOT_DIR set (under a real X server), saves the window with the bar of
    // each level, for a person to look at.
    void screenshots()
    {
        const QString dir = qEnvironmentVariable("LUMORA_SHOT_DIR");
        if (dir.isEmpty())
            QSKIP("LUMORA_SHOT_DIR not set");
        const struct {
            const char *setup;
            const char *site;
            const char *file;
        } shots[] = {
            {"captcha page", "yandexweb", "bar-captcha"},
            {"page timed out after pictures", "yandex", "bar-timeout"},
            {"nothing found", "yandex", "bar-nothing"},
            {"a later page's first thumbnail refused", "yandex", "bar-thumbnail"},
        };
        // init() ran once for the whole function, so each shot clears the responses, resets the
        // options and opens a new window itself.
        for (const auto &shot : shots) {
            service.clearResponses();
            setOptions([](TFakeSearchOptions &) {});
            open();
            prepare(shot.setup);
            search(shot.site, 10);
            QVERIFY(bar()->isVisible());
            for (const QSize size : {QSize(512, 488), QSize(892, 668)}) {
                window->resize(size);
                QVERIFY(fnWaitForPaint(window.get()));
                // The width goes into the name to keep the two sizes apart, as in
                // bar-captcha-512.png and bar-captcha-892.png.
                window->grab().save(
                    QDir(dir).filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(shot.file)).arg(size.width())));
            }
        }
    }
};

// The class with Q_OBJECT is defined in this source file, so moc's output for it is included
// below, after the definition.
LUMORA_TEST_MAIN(TestEndBar)
#include "test_end_bar.moc"
