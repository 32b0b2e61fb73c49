#include "DialogDriver.h"
#include "FakeSearchService.h"
#include "PlatformInput.h"
#include "TestMain.h"
#include "Waits.h"
#include "WindowFixture.h"

#include "app/SwitchLed.h"
#include "app/unLumora.h"
#include "core/PictureCaption.h"
#include "platform/io/SettingsFile.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/Gauge.h"
#include "platform/ui/ScreenCursor.h"
#include "platform/ui/SpeedButton.h"
#include "platform/ui/SpinEdit.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/WebBrowser.h"
#include "search/SiteProfile.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMap>
#include <QPaintEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <chrono>

namespace
{
// Runs an action in every event pump of the run until it returns true.
class DuringRun : public QObject
{
public:
    explicit DuringRun(std::function<bool()> action) : m_action(std::move(action))
    {
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_action())
                m_timer.stop();
        });
        m_timer.start();
    }

private:
    std::function<bool()> m_action;
    QTimer m_timer;
};

// Calls an action with every event of a type that reaches an object, before the object.
class TEventProbe : public QObject
{
public:
    TEventProbe(QObject *watched, QEvent::Type type, std::function<void(QEvent *)> action)
        : m_type(type), m_action(std::move(action))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            m_action(event);
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void(QEvent *)> m_action;
};

QByteArray queryValue(const QByteArray &path, const QString &name)
{
    const int q = path.indexOf('?');
    return QUrlQuery(QString::fromLatin1(path.mid(q + 1))).queryItemValue(name, QUrl::FullyEncoded).toLatin1();
}
} // namespace

class TestSearchRun : public QObject
{
    Q_OBJECT

    TFakeSearchService service;
    std::unique_ptr<TfmLumora> window;
    int quits = 0;

    void search(const QString &keys, int site, int max)
    {
        window->cbKeys->setEditText(keys);
        window->cbSite->setCurrentIndex(site);
        window->seMax->setValue(max);
        window->cbKeys->setFocus();
        // The whole run happens inside this key press, pumping events as it goes.
        QTest::keyClick(window->cbKeys, Qt::Key_Return);
        QVERIFY(fnWaitFor([&] { return !window->runState().busy(); }, 120000));
    }

    QList<TFakeRequest> pageRequests(const QByteArray &prefix) { return service.requestsFor(prefix); }

    void silenceThumbnails()
    {
        TFakeResponse silent;
        silent.silent = true;
        service.setResponse("/i?id=*", silent);
    }

    // Esc as the keyboard gives it: to the control with the focus, or the window.
    void pressEscape()
    {
        QWidget *target = window->focusWidget() ? window->focusWidget() : window.get();
        QTest::keyClick(target, Qt::Key_Escape);
    }

    // The window as last painted on the screen, and as it paints when made to paint whole.
    QImage shownWindow() const
    {
        return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    QImage repaintedWindow() const { return window->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    int thumbnailRequests()
    {
        int n = 0;
        for (const TFakeRequest &r : service.requests())
            if (r.path.startsWith("/i?id=") || r.path.startsWith("/images?q=tbn:"))
                ++n;
        return n;
    }

    // How often the thumbnail asked for most was asked for, leaving out the one at `except`.
    int mostAsked(const QByteArray &except = QByteArray())
    {
        QMap<QByteArray, int> asked;
        for (const TFakeRequest &r : service.requests()) {
            if ((r.path.startsWith("/i?id=") || r.path.startsWith("/images?q=tbn:")) && r.path != except)
                ++asked[r.path];
        }
        int most = 0;
        for (const int n : std::as_const(asked))
            most = std::max(most, n);
        return most;
    }

    void expectPaired(int count)
    {
        QCOMPARE(int(window->lsPictures().size()), count);
        QCOMPARE(window->lsPictures().sourced(), count);
        for (int i = 0; i < count; ++i) {
            QCOMPARE(window->lsPictures()[size_t(i)].source.value_or(QByteArray()), service.sourceUrl(i));
            const QImage &bitmap = window->lsPictures()[size_t(i)].bitmap;
            QCOMPARE(window->lsPictures()[size_t(i)].caption, fnPictureCaption(i + 1, bitmap.height(), bitmap.width()));
        }
    }

private slots:
    void initTestCase() { QVERIFY(service.start()); }
    void init()
    {
        prRemoveSettingsFile();
        service.clearResponses();
        service.clearRequests();
        service.setOptions(TFakeSearchOptions());
        quits = 0;
        window = std::make_unique<TfmLumora>();
        window->setOnQuit([this] { ++quits; });
        window->hosts() = service.siteHosts();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup()
    {
        window.reset();
        prRemoveSettingsFile();
    }

    void runOverThreePagesStopsAtTheMaximum_data()
    {
        QTest::addColumn<int>("site");
        QTest::addColumn<QByteArray>("pagePrefix");
        QTest::addColumn<QString>("pageParameter");
        QTest::addColumn<QList<int>>("pageNumbers"); // of the pages after the first
        QTest::newRow("Yandex") << 0 << QByteArray("/yandsearch") << "p" << QList<int>{1, 2};
        QTest::newRow("Google") << 1 << QByteArray("/search") << "start" << QList<int>{20, 40};
        QTest::newRow("Aport") << 2 << QByteArray("/?") << "start" << QList<int>{2, 3};
    }
    void runOverThreePagesStopsAtTheMaximum()
    {
        QFETCH(int, site);
        QFETCH(QByteArray, pagePrefix);
        QFETCH(QString, pageParameter);
        QFETCH(QList<int>, pageNumbers);
        TFakeSearchOptions options;
        options.perPage = 4;
        options.pages = 5;
        service.setOptions(options);

        search(QStringLiteral("кот"), site, 11);

        expectPaired(11);
        const QList<TFakeRequest> pages = pageRequests(pagePrefix);
        QCOMPARE(pages.size(), 3);
        for (int k = 0; k < 2; ++k)
            QCOMPARE(queryValue(pages[k + 1].path, pageParameter), QByteArray::number(pageNumbers[k]));
        QCOMPARE(thumbnailRequests(), 11); // the last page is left at the maximum

        // Thumbnails go out with the client's fixed header set.
        const QList<TFakeRequest> all = service.requests();
        auto thumb = std::find_if(all.begin(), all.end(), [](const TFakeRequest &r) {
            return r.path.startsWith("/i?id=") || r.path.startsWith("/images?q=tbn:");
        });
        QVERIFY(thumb != all.end());
        QCOMPARE(thumb->line.left(4), QByteArray("GET "));
        QVERIFY(thumb->line.endsWith(" HTTP/1.1"));
        QCOMPARE(thumb->header("User-Agent"), QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
        QCOMPARE(thumb->header("Accept"), QByteArray("text/html, */*"));
        QCOMPARE(thumb->header("Accept-Encoding"), QByteArray("*"));
        QCOMPARE(thumb->header("Content-Type"), QByteArray("text/html"));

        QCOMPARE(window->slLamp->ledState(), TLedState::LedDisabled);
        QCOMPARE(window->sbStatus->panelText(0), QStringLiteral("Всего картинок - 11"));
        QVERIFY(window->dgPictures->isEnabled());
        QCOMPARE(window->dgPictures->col(), 0);
        QCOMPARE(window->dgPictures->row(), 0);
        QVERIFY(window->sbStatus->popupMenu() == window->pmToClipbard);
        QVERIFY(window->sgWait->isHidden());
        QCOMPARE(window->sbSearch->text(), QStringLiteral("Поиск"));
        QCOMPARE(window->sbSearch->imageIndex(), 0);
        QCOMPARE(window->cbKeys->itemText(0), QStringLiteral("кот"));
    }

    void theFirstPictureIsCurrentAfterEveryRun_data()
    {
        QTest::addColumn<int>("max");
        QTest::addColumn<bool>("oneRow");
        // In one row the run's last cell is (0, 0) already: nothing moves at its end.
        QTest::newRow("one picture") << 1 << true;
        QTest::newRow("one row") << 3 << true;
        QTest::newRow("several rows") << 14 << false;
    }
    void theFirstPictureIsCurrentAfterEveryRun()
    {
        QFETCH(int, max);
        QFETCH(bool, oneRow);
        TFakeSearchOptions options;
        options.perPage = 14;
        options.pages = 1;
        service.setOptions(options);
        search(QStringLiteral("first"), 0, max);
        expectPaired(max);
        QCOMPARE(window->dgPictures->rowCount() == 1, oneRow);
        QCOMPARE(window->dgPictures->col(), 0);
        QCOMPARE(window->dgPictures->row(), 0);
        const QString first = QString::fromUtf8(service.sourceUrl(0));
        QCOMPARE(window->sbStatus->panelText(1), first);
        QCOMPARE(window->sbStatus->hint(), first);
        // Both menus act on it.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        window->opURLToClipboard->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), first);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        window->opToClipboard->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), first);
    }

    void busyStateWhileARunIsActive()
    {
        QList<bool> seen;
        QString caption;
        int image = -1;
        TLedState lamp = TLedState::LedDisabled;
        qint64 gaugeMax = -1, progress = -1, count = -1;
        DuringRun probe([&] {
            if (window->lsPictures().empty())
                return false;
            seen = {window->cbKeys->isEnabled(),     window->cbSite->isEnabled(),
                    window->seMax->isEnabled(),      window->sbAbout->isEnabled(),
                    window->dgPictures->isEnabled(), window->sbStatus->popupMenu() == nullptr,
                    window->sgWait->isVisible()};
            caption = window->sbSearch->text();
            image = window->sbSearch->imageIndex();
            lamp = window->slLamp->ledState();
            gaugeMax = window->sgWait->maxValue();
            progress = window->sgWait->progress();
            count = qint64(window->lsPictures().size());
            return true;
        });
        search(QStringLiteral("busy"), 0, 3);
        QCOMPARE(seen, (QList<bool>{false, false, false, false, false, true, true}));
        QCOMPARE(caption, QStringLiteral("Стоп"));
        QCOMPARE(image, 1);
        QCOMPARE(lamp, TLedState::LedOn);
        QCOMPARE(gaugeMax, 3);
        QCOMPARE(progress, count);
    }

    void hourglassWhileBusyThenTheCursorFromBefore_data()
    {
        QTest::addColumn<bool>("error");
        QTest::newRow("normal end") << false;
        QTest::newRow("error") << true;
    }
    void hourglassWhileBusyThenTheCursorFromBefore()
    {
        QFETCH(bool, error);
        if (error)
            service.setResponse(service.thumbnailPath(TFakeSite::Yandex, 1), TFakeResponse::ok("<html>", "text/html"));
        TDialogDriver driver;
        if (error)
            driver.answer(QStringLiteral("OK"));
        prSetScreenCursor(Qt::CrossCursor);
        const auto restore = qScopeGuard([] { prSetScreenCursor(Qt::ArrowCursor); });
        QList<Qt::CursorShape> during;
        DuringRun probe([&] {
            if (window->runState().busy())
                during.append(fnScreenCursor());
            return false;
        });
        search(QStringLiteral("cursor"), 0, 3);
        QCOMPARE(driver.seen().size(), error ? 1 : 0);
        QVERIFY(!during.isEmpty());
        QCOMPARE(during, QList<Qt::CursorShape>(during.size(), Qt::WaitCursor));
        QCOMPARE(fnScreenCursor(), Qt::CrossCursor);
    }

    void theWindowComesToTheFrontAfterARun()
    {
        QWidget other;
        other.resize(100, 100);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!window->isActiveWindow());
        search(QStringLiteral("front"), 0, 2);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    void countPanelHintSaysHowTheRunEnded_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("panel");
        QTest::newRow("maximum") << "maximum"
                                 << "Всего картинок - 3";
        QTest::newRow("stopped") << "stopped"
                                 << "Всего картинок - 2";
        QTest::newRow("page without thumbnails") << "no thumbnails"
                                                 << "Нет картинок";
        QTest::newRow("thumbnail failed") << "thumbnail"
                                          << "Нет картинок";
        QTest::newRow("page not loaded") << "page"
                                         << "Нет картинок";
        QTest::newRow("error") << "error"
                               << "Всего картинок - 5";
        // The maximum was reached, but the clean-up left nothing: the hint says what is there.
        QTest::newRow("maximum without links") << "maximum without links"
                                               << "Нет картинок";
    }
    void countPanelHintSaysHowTheRunEnded()
    {
        QFETCH(QString, way);
        QFETCH(QString, panel);
        TFakeSearchOptions options;
        options.perPage = 5;
        options.pages = way == QLatin1String("no thumbnails") ? 0 : 3;
        service.setOptions(options);
        QString expected;
        int max = 3;
        std::unique_ptr<DuringRun> stopper;
        TDialogDriver driver;
        if (way == QLatin1String("maximum")) {
            expected = QStringLiteral("Поиск завершён: набрано заданное число картинок");
        } else if (way == QLatin1String("stopped")) {
            max = 10;
            stopper = std::make_unique<DuringRun>([&] {
                if (window->lsPictures().size() < 2)
                    return false;
                QTest::keyClick(window->dgPictures, Qt::Key_Escape);
                return true;
            });
            expected = QStringLiteral("Поиск остановлен пользователем");
        } else if (way == QLatin1String("no thumbnails")) {
            expected = QStringLiteral("Поиск завершён: на странице результатов одно изображение, и оно не прошло "
                                      "фильтр миниатюр сайта");
        } else if (way == QLatin1String("thumbnail")) {
            service.setResponse(service.thumbnailPath(TFakeSite::Yandex, 0), TFakeResponse::error(404));
            expected = QStringLiteral("Поиск завершён: миниатюра ") +
                       QString::fromUtf8(service.thumbnailUrl(TFakeSite::Yandex, 0)) +
                       QStringLiteral(" не загрузилась за 9 попыток, последняя причина: сервер ответил кодом HTTP 404 "
                                      "(1-я на странице результатов 1)");
        } else if (way == QLatin1String("page")) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            window->hosts().yandexHost = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
            expected =
                QStringLiteral("Поиск завершён: страница результатов не загрузилась (сервер не принял соединение "
                               "(net::ERR_CONNECTION_REFUSED))");
        } else if (way == QLatin1String("maximum without links")) {
            options.linksPerPage = 0;
            service.setOptions(options);
            expected = QStringLiteral("Поиск завершён: найдено 3 картинки, но ни одной ссылки на исходную картинку");
        } else if (way == QLatin1String("error")) {
            max = 20;
            service.setResponse(service.thumbnailPath(TFakeSite::Yandex, 6), TFakeResponse::ok("<html>", "text/html"));
            driver.answer(QStringLiteral("OK"));
        }
        // The hint of the run before is gone while this one runs.
        window->sbStatus->setPanelHint(0, QStringLiteral("before"));
        QString during = QStringLiteral("not seen");
        DuringRun probe([&] {
            if (!window->runState().busy())
                return false;
            during = window->sbStatus->panelHint(0);
            return true;
        });

        search(QStringLiteral("why"), 0, max);

        if (way == QLatin1String("error")) {
            QCOMPARE(driver.seen().size(), 1);
            expected = QStringLiteral("Поиск прерван ошибкой: ") + driver.seen().first().text;
            QVERIFY2(expected.contains(QLatin1String("JPEG error #")), qPrintable(expected));
        }
        QCOMPARE(during, QString());
        QCOMPARE(window->sbStatus->panelHint(0), expected);
        // The count panel says what it always says; the address panel, with no picture to
        // give an address, how the run ended.
        QCOMPARE(window->sbStatus->panelText(0), panel);
        QCOMPARE(window->sbStatus->panelText(1),
                 window->lsPictures().empty() ? expected : QString::fromUtf8(service.sourceUrl(0)));
    }

    void laterSourcesArePairedWithEarlierPictures()
    {
        TFakeSearchOptions options;
        options.perPage = 4;
        options.pages = 3;
        options.linksPerPage = 2; // each page names the sources of only its first two pictures
        service.setOptions(options);
        search(QStringLiteral("pairs"), 2, 20); // Aport takes matching links in page order

        // Page 1 gives pictures 0-3 and sources 0, 1; page 2 gives pictures 4-7, and its
        // links (sources 4, 5) go to pictures 2 and 3; page 3 likewise; page 4 has no
        // pictures: the run ends and the pictures left without a source are trimmed.
        QCOMPARE(int(window->lsPictures().size()), 6);
        QCOMPARE(window->lsPictures().sources(),
                 (QList<QByteArray>{service.sourceUrl(0), service.sourceUrl(1), service.sourceUrl(4),
                                    service.sourceUrl(5), service.sourceUrl(8), service.sourceUrl(9)}));
    }

    void yandexMatchesLinksStrictlyInPictureOrder()
    {
        TFakeSearchOptions options;
        options.perPage = 4;
        options.pages = 1;
        options.linkOrder = TFakeSearchOptions::LinkOrder::Reversed;
        service.setOptions(options);
        search(QStringLiteral("order"), 0, 4);
        // The marker carries the count: walking the reversed links once finds the link of
        // picture 0 last, so the others go without a source and are trimmed; no picture is
        // ever paired with another's source.
        expectPaired(1);
    }

    void picturesWithoutASourceAreTrimmed()
    {
        TFakeSearchOptions options;
        options.perPage = 5;
        options.pages = 1;
        options.linksPerPage = 3;
        service.setOptions(options);
        search(QStringLiteral("trim"), 0, 50);
        expectPaired(3);
        QCOMPARE(window->sbStatus->panelText(0), QStringLiteral("Всего картинок - 3"));
    }

    void stopWhileTheFirstPageLoads()
    {
        TFakeResponse slow = TFakeResponse::own();
        slow.silent = true;
        service.setResponse("/yandsearch*", slow);
        DuringRun stopper([&] {
            if (window->sbSearch->text() != QStringLiteral("Стоп"))
                return false;
            QTest::mouseClick(window->sbSearch, Qt::LeftButton); // reads "Стоп" now
            return true;
        });
        search(QStringLiteral("slow"), 0, 10);
        QVERIFY(window->lsPictures().empty());
        QCOMPARE(window->sbStatus->panelText(0), QStringLiteral("Нет картинок"));
        QCOMPARE(window->slLamp->ledState(), TLedState::LedDisabled);
        QVERIFY(!window->runState().stopRequested());
        QVERIFY(!window->dgPictures->isEnabled());
        service.clearResponses();
    }

    // The window paints its busy state once the first page has arrived; a page that keeps
    // it waiting does not keep that from the screen.
    void aSilentFirstPageStillShowsTheBusyWindow()
    {
        TFakeResponse slow = TFakeResponse::own();
        slow.silent = true;
        service.setResponse("/yandsearch*", slow);
        bool shown = false;
        DuringRun stopper([&] {
            if (!window->updatesEnabled() || window->slLamp->ledState() != TLedState::LedOff)
                return false;
            shown = pageRequests("/yandsearch").size() == 1 && shownWindow() == repaintedWindow();
            pressEscape();
            return true;
        });
        search(QStringLiteral("slow"), 0, 10);
        QVERIFY(shown);
        QCOMPARE(window->slLamp->ledState(), TLedState::LedDisabled);
        service.clearResponses();
    }

    // Without a site the run ends before it has asked for any page.
    void aRunEndedBeforeItsFirstPageLeavesTheWindowPainting()
    {
        search(QStringLiteral("nowhere"), -1, 10);
        QVERIFY(window->updatesEnabled());
        QCOMPARE(window->sbStatus->panelHint(0), QStringLiteral("Поиск не выполнен: не выбран поисковый сайт"));
        QVERIFY(QTest::qWaitFor([&] { return shownWindow() == repaintedWindow(); }, 5000));
    }

    void stopAfterTheThirdPictureStillRunsTheLinksPass()
    {
        TFakeSearchOptions options;
        options.perPage = 6;
        options.pages = 3;
        service.setOptions(options);
        DuringRun stopper([&] {
            if (window->lsPictures().size() < 3)
                return false;
            QTest::keyClick(window->dgPictures, Qt::Key_Escape); // Esc while busy: no dialog
            return true;
        });
        search(QStringLiteral("stop"), 0, 100);
        expectPaired(3);
        // The next page may have been asked for out of sight since the first picture; it was
        // never harvested.
        QVERIFY(pageRequests("/yandsearch").size() <= 2);
        QCOMPARE(window->slLamp->ledState(), TLedState::LedDisabled);
    }

    // Esc while a read waits on a busy page that keeps changing: the pictures shown keep
    // their sources, and the first one's address can be copied.
    void escDuringABusyPagesReadKeepsThePicturesWithTheirSources()
    {
        TFakeSearchOptions options;
        options.perPage = 3;
        options.pages = 1;
        options.busyMs = 400;
        service.setOptions(options);
        const int idleLevel = QThread::currentThread()->loopLevel();
        DuringRun stopper([&] {
            // A read's wait runs a loop of its own; the downloads' waits do not.
            if (window->lsPictures().size() < 2 || QThread::currentThread()->loopLevel() <= idleLevel)
                return false;
            QTest::keyClick(window->dgPictures, Qt::Key_Escape);
            return true;
        });
        search(QStringLiteral("busy"), 0, 10);
        QVERIFY2(window->lsPictures().size() >= 2, qPrintable(window->sbStatus->panelHint(0)));
        expectPaired(int(window->lsPictures().size()));
        QGuiApplication::clipboard()->clear();
        window->dgPictures->setCol(0);
        window->dgPictures->setRow(0);
        window->opToClipboardClick();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8(service.sourceUrl(0)));
    }

    void maximumOneTakesTheFirstPicture()
    {
        search(QStringLiteral("one"), 1, 1);
        expectPaired(1);
        QCOMPARE(thumbnailRequests(), 1);
    }

    void maximumOneWithoutAMatchingLinkLeavesNothing()
    {
        TFakeSearchOptions options;
        options.linksPerPage = 0;
        service.setOptions(options);
        search(QStringLiteral("none"), 0, 1);
        QVERIFY(window->lsPictures().empty());
        QCOMPARE(window->sbStatus->panelText(0), QStringLiteral("Нет картинок"));
    }

    void firstThumbnailFailingNineTimesEndsTheRun()
    {
        service.setResponse(service.thumbnailPath(TFakeSite::Yandex, 0), TFakeResponse::error(500));
        search(QStringLiteral("fail"), 0, 20);
        QCOMPARE(service.requestsFor(service.thumbnailPath(TFakeSite::Yandex, 0)).size(), 9);
        QVERIFY(window->lsPictures().empty());
        // The rest of the page was asked for at most ahead, never tried again.
        QCOMPARE(mostAsked(service.thumbnailPath(TFakeSite::Yandex, 0)), 1);
        QCOMPARE(pageRequests("/yandsearch").size(), 1);
        QCOMPARE(window->slLamp->ledState(), TLedState::LedDisabled);
    }

    void laterThumbnailFailingNineTimesEndsOnlyThatPage()
    {
        TFakeSearchOptions options;
        options.perPage = 4;
        options.pages = 2;
        service.setOptions(options);
        service.setResponse(service.thumbnailPath(TFakeSite::Yandex, 2), TFakeResponse::redirect("/elsewhere"));
        search(QStringLiteral("later"), 0, 20);
        QCOMPARE(service.requestsFor(service.thumbnailPath(TFakeSite::Yandex, 2)).size(), 9);
        QVERIFY(service.requestsFor(service.thumbnailPath(TFakeSite::Yandex, 3)).size() <= 1); // only ahead
        // Pictures 0 and 1 keep their sources. The next page's pictures become entries 2-5,
        // but its Yandex links carry the numbers 4-7 while the run looks for 2: none matches,
        // and those pictures are trimmed once a page without pictures ends the run. The page
        // after that one may have been asked for beside it, as pages like the last ones were
        // wanted.
        const qsizetype pages = pageRequests("/yandsearch").size();
        QVERIFY2(pages == 3 || pages == 4, qPrintable(QString::number(pages)));
        expectPaired(2);
    }

    void nonJpegThumbnailReachesTheErrorReport()
    {
        TFakeSearchOptions options;
        options.perPage = 4;
        options.pages = 2;
        service.setOptions(options);
        service.setResponse(service.thumbnailPath(TFakeSite::Google, 5),
                            TFakeResponse::ok("<html>not a picture</html>", "text/html"));
        TDialogDriver driver;
        driver.answer(QStringLiteral("OK"));
        search(QStringLiteral("broken"), 1, 20);
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen().first().title, QStringLiteral("Lumora"));
        QVERIFY2(driver.seen().first().text.startsWith(QStringLiteral("JPEG error #")),
                 qPrintable(driver.seen().first().text));
        QVERIFY(driver.seen().first().text.endsWith(QLatin1Char('.')));
        // The first page's pictures keep their sources; picture 4 of page 2 has none yet.
        expectPaired(4);
        QCOMPARE(window->slLamp->ledState(), TLedState::LedOn); // the lamp keeps its state
        QVERIFY(window->cbKeys->isEnabled());
        QVERIFY(window->sgWait->isHidden());
    }

    void siteSelectAsksFirst()
    {
        window->cbKeys->setEditText(QStringLiteral("кот"));
        TDialogDriver driver;
        driver.answer(QStringLiteral("Нет"));
        window->cbSite->setFocus();
        // A user's pick of Google in the list.
        window->cbSite->setCurrentIndex(1);
        emit window->cbSite->activated(1);
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen().first().title, QStringLiteral("Подтверждение"));
        QCOMPARE(driver.seen().first().text,
                 QStringLiteral("Выполнить поиск с помощью сайта Google картинок по ключу \"кот\"?"));
        QCOMPARE(window->cbSite->currentIndex(), 1);
        QVERIFY(service.requests().isEmpty());
        QVERIFY(window->lsPictures().empty());

        window->cbKeys->setEditText(QString());
        emit window->cbSite->activated(2);
        QCOMPARE(driver.seen().size(), 1); // empty keywords: no dialog

        window->cbKeys->setEditText(QStringLiteral("кот"));
        driver.answer(QStringLiteral("Да"));
        window->seMax->setValue(2);
        emit window->cbSite->activated(1);
        QCOMPARE(driver.seen().size(), 2);
        QVERIFY(fnWaitFor([&] { return !window->runState().busy(); }, 120000));
        expectPaired(2);
    }

    void enterOnEmptyKeywordsDoesNothing()
    {
        window->cbKeys->setEditText(QString());
        window->cbKeys->setFocus();
        QTest::keyClick(window->cbKeys, Qt::Key_Return);
        QVERIFY(service.requests().isEmpty());
        QCOMPARE(window->cbKeys->count(), 0);
        QCOMPARE(window->slLamp->ledState(), TLedState::LedDisabled);
    }

    void enterInTheMaximumStartsTheSearch()
    {
        TFakeSearchOptions options;
        options.perPage = 5;
        options.pages = 1;
        service.setOptions(options);
        window->cbKeys->setEditText(QStringLiteral("кот"));
        window->seMax->setFocus();
        window->seMax->editor()->clear();
        QTest::keyClicks(window->seMax->editor(), QStringLiteral("3"));
        // As the keyboard gives it: to the control with the focus. The whole run happens
        // inside this key press.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(fnWaitFor([&] { return !window->runState().busy(); }, 120000));
        QCOMPARE(pageRequests("/yandsearch").size(), 1);
        QCOMPARE(int(window->lsPictures().size()), 3);
        QCOMPARE(window->cbKeys->itemText(0), QStringLiteral("кот"));
    }

    void historyMovesToTheTopAndKeepsTwelve()
    {
        TFakeSearchOptions options;
        options.perPage = 1;
        options.pages = 1;
        service.setOptions(options);
        for (int i = 1; i <= 12; ++i)
            window->cbKeys->addItem(QStringLiteral("k%1").arg(i));
        search(QStringLiteral("k5"), 0, 1);
        QCOMPARE(window->cbKeys->count(), 12);
        QCOMPARE(window->cbKeys->itemText(0), QStringLiteral("k5"));
        QCOMPARE(window->cbKeys->itemText(5), QStringLiteral("k6"));
        QCOMPARE(window->cbKeys->currentText(), QStringLiteral("k5"));

        search(QStringLiteral("K5"), 0, 1); // another letter case is a new item
        QCOMPARE(window->cbKeys->count(), 12);
        QCOMPARE(window->cbKeys->itemText(0), QStringLiteral("K5"));
        QCOMPARE(window->cbKeys->itemText(1), QStringLiteral("k5"));
        QVERIFY(window->cbKeys->findText(QStringLiteral("k12")) < 0); // the oldest dropped
    }

    void cellsGrowWithTheirPictures()
    {
        TFakeSearchOptions options;
        options.perPage = 3;
        options.pages = 1;
        options.thumbSizes = {{80, 80}, {120, 90}, {60, 100}};
        service.setOptions(options);
        search(QStringLiteral("sizes"), 0, 3);
        expectPaired(3);
        const int textHeight = QFontMetrics(window->dgPictures->font()).height();
        QCOMPARE(window->dgPictures->defaultColWidth(), 120);
        QCOMPARE(window->dgPictures->defaultRowHeight(), 100 + textHeight + 2);
        QCOMPARE(window->lsPictures()[1].caption, QStringLiteral("(2) 90 х 120"));
    }

    // Every wait of a run answers at once, and what the user did meanwhile is handled then,
    // never after the run as something else.
    void escDuringAStalledDownloadStopsTheRunAndOnlyThat()
    {
        silenceThumbnails();
        bool pressed = false;
        DuringRun stopper([&] {
            if (service.requestsFor("/i?id=").isEmpty())
                return false;
            pressEscape();
            pressed = true;
            return true;
        });
        TDialogDriver driver;
        search(QStringLiteral("silent"), 0, 10);
        QVERIFY(pressed);
        QVERIFY(driver.seen().isEmpty());
        QVERIFY(window->lsPictures().empty());
        QCOMPARE(mostAsked(), 1); // no further attempt
        QVERIFY(!window->runState().stopRequested());
        QCOMPARE(window->slLamp->ledState(), TLedState::LedDisabled);

        // The next Esc belongs to the idle window: it asks whether to end the program.
        driver.answer(QStringLiteral("Нет"));
        pressEscape();
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen().first().text, QStringLiteral("Завершить работу программы?"));
        QCOMPARE(quits, 0);
    }

    void closeDuringAStalledDownloadEndsTheRunAndTheProgram()
    {
        silenceThumbnails();
        DuringRun closer([&] {
            if (service.requestsFor("/i?id=").isEmpty())
                return false;
            window->close();
            return true;
        });
        search(QStringLiteral("silent"), 0, 10);
        QCOMPARE(quits, 1);
        QVERIFY(window->lsPictures().empty());
        QCOMPARE(mostAsked(), 1);
    }

    // One thumbnail among those of several hosts sends its head and then nothing, while
    // the rest have come and the next page has loaded ahead: Esc or a close ends the run
    // at once, with nothing asked of any server after it, whatever the connections. The
    // time counts from when the window system had the key or the close.
    void aStopWithOneThumbnailStalledEndsAtOnceAndAsksNothingMore_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("asked"); // thumbnails asked for while the stalled one is awaited
        QTest::addColumn<bool>("close");
        for (const auto &[connections, asked] : {std::pair{1, 4}, std::pair{8, 6}, std::pair{16, 6}}) {
            const QByteArray n = " " + QByteArray::number(connections);
            QTest::newRow(("Esc" + n).constData()) << connections << asked << false;
            QTest::newRow(("close" + n).constData()) << connections << asked << true;
        }
    }
    void aStopWithOneThumbnailStalledEndsAtOnceAndAsksNothingMore()
    {
        QFETCH(int, connections);
        QFETCH(int, asked);
        QFETCH(bool, close);
        {
            QFile settings(fnSettingsLocation(QCoreApplication::applicationFilePath()));
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write("[Sites]\nConnections=" + QByteArray::number(connections) + "\n");
        }
        window = std::make_unique<TfmLumora>();
        window->setOnQuit([this] { ++quits; });
        window->hosts() = service.siteHosts();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        TFakeSearchOptions options;
        options.perPage = 6;
        options.pages = 3;
        options.thumbHosts = 3;
        service.setOptions(options);
        const QByteArray stalled = service.thumbnailPath(TFakeSite::Yandex, 1);
        TFakeResponse stall = TFakeResponse::own();
        stall.stallAfterHead = true;
        service.setResponse(stalled, stall);

        // Given once all that may be asked before the stalled one comes has been asked, and
        // its head has come: whatever reaches the service later went out after the stop.
        using TClock = std::chrono::steady_clock;
        TClock::time_point stoppedAt;
        qint64 stoppedAtNs = 0;
        DuringRun stopper([&] {
            const QList<TFakeRequest> all = service.requests();
            const auto stallSeen = std::any_of(
                all.begin(), all.end(), [&](const TFakeRequest &r) { return r.path == stalled && r.stalledAtNs >= 0; });
            const auto thumbnails = std::count_if(all.begin(), all.end(),
                                                  [](const TFakeRequest &r) { return r.path.startsWith("/i?id="); });
            const bool ahead = connections == 1 || !service.requestsFor("/yandsearch?p=1&").isEmpty();
            if (!stallSeen || thumbnails < asked || !ahead || window->lsPictures().size() != 1)
                return false;
            // As the window system gives them, not on the spot: they wait for a pass of the
            // event loop that takes user input.
            stoppedAt = TClock::now();
            if (close)
                fnQueuePlatformClose(window.get());
            else
                fnQueuePlatformKey(window.get(), Qt::Key_Escape);
            stoppedAtNs = std::chrono::duration_cast<std::chrono::nanoseconds>(stoppedAt.time_since_epoch()).count();
            return true;
        });
        search(QStringLiteral("stall"), 0, 100);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - stoppedAt).count();
        QVERIFY(stoppedAtNs > 0);
        qInfo("from the stop to the run's end: %lld ms", qlonglong(took));
        QList<QByteArray> late;
        for (const TFakeRequest &r : service.requests()) {
            if (r.receivedAtNs > stoppedAtNs)
                late += r.line;
        }
        QVERIFY2(late.isEmpty(), late.join(", ").constData());
        QVERIFY2(took < 1000, QByteArray::number(qlonglong(took)).constData());
        QCOMPARE(service.requestsFor(stalled).size(), 1);
        QVERIFY(service.requestsFor("/yandsearch?p=2&").isEmpty());
        QCOMPARE(quits, close ? 1 : 0);
        expectPaired(1);
    }

    void aPressOnStopReleasedAfterTheRunStartsNoSearch()
    {
        silenceThumbnails();
        DuringRun presser([&] {
            if (service.requestsFor("/i?id=").isEmpty())
                return false;
            QTest::mousePress(window->sbSearch, Qt::LeftButton);
            pressEscape();
            return true;
        });
        search(QStringLiteral("press"), 0, 10);
        QTest::mouseRelease(window->sbSearch, Qt::LeftButton);
        QCOMPARE(service.requestsFor("/yandsearch").size(), 1);
        QVERIFY(fnWaitFor([&] { return !window->runState().busy(); }, 120000));
        QCOMPARE(window->sbSearch->text(), QStringLiteral("Поиск"));
    }

    // The page's scripts never yield once it has loaded, so reading its images waits.
    void closeDuringAPageReadEndsTheRunAndTheProgram()
    {
        service.setResponse("/yandsearch*",
                            TFakeResponse::ok("<html><body><img src=\"/x.jpg\"><script>"
                                              "addEventListener('load',function(){setTimeout(function(){for(;;){}},0)})"
                                              "</script></body></html>"));
        DuringRun closer([&] {
            if (window->slLamp->ledState() != TLedState::LedOn)
                return false;
            window->close();
            return true;
        });
        search(QStringLiteral("hung"), 0, 10);
        QCOMPARE(quits, 1);
        QVERIFY(window->lsPictures().empty());
        // The hung page is gone with the run.
        QVERIFY(!window->wbWebBrowser->hasDocument());
    }

    void theBrowserHoldsNoPageAfterARun()
    {
        search(QStringLiteral("pages"), 0, 2);
        expectPaired(2);
        QVERIFY(!window->wbWebBrowser->hasDocument());
        // And the next run loads its pages as the first did.
        search(QStringLiteral("again"), 0, 2);
        expectPaired(2);
    }

    // "PageSeconds" and "PageMegabytes" in the "Sites" section: what a result page may take.
    void aPageBeyondItsLimitsEndsTheRunAndOnlyThat_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("entries");
        QTest::addColumn<QString>("hint");
        // Time enough for an ordinary page on a busy machine: the next search runs with it.
        const QString late = QStringLiteral("Поиск завершён: страница результатов не загрузилась за 3 секунды");
        const QString large =
            QStringLiteral("Поиск завершён: страница результатов заняла больше 256 МБ памяти, её процесс остановлен");
        QTest::newRow("silent") << QByteArray("silent") << QByteArray("PageSeconds=3") << late;
        QTest::newRow("dripping for ever") << QByteArray("drip") << QByteArray("PageSeconds=3") << late;
        QTest::newRow("holding memory while it loads")
            << QByteArray("hog") << QByteArray("PageSeconds=20\nPageMegabytes=256") << large;
        QTest::newRow("holding memory while it is harvested, a budget below the least")
            << QByteArray("hog after") << QByteArray("PageSeconds=20\nPageMegabytes=1\nConnections=1") << large;
    }
    void aPageBeyondItsLimitsEndsTheRunAndOnlyThat()
    {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, entries);
        QFETCH(QString, hint);
        {
            QFile settings(fnSettingsLocation(QCoreApplication::applicationFilePath()));
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write("[Sites]\n" + entries + "\n");
        }
        window = std::make_unique<TfmLumora>();
        window->setOnQuit([this] { ++quits; });
        window->hosts() = service.siteHosts();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        TFakeSearchOptions options;
        if (page == "silent") {
            TFakeResponse silent = TFakeResponse::own();
            silent.silent = true;
            service.setResponse("/yandsearch*", silent);
        } else if (page == "drip") {
            TFakeResponse drip = TFakeResponse::own();
            drip.dripMs = 100;
            service.setResponse("/yandsearch*", drip);
        } else if (page == "hog") {
            // It stops at 1 GiB on its own, should the watch fail.
            service.setResponse("/yandsearch*", TFakeResponse::memoryHog(8, 20, 1024));
        } else {
            options.pageExtra = fnMemoryHogScript(8, 20, 1024);
            service.setOptions(options);
            TFakeResponse slow = TFakeResponse::own();
            slow.delayMs = 300;
            service.setResponse("/i?id=*", slow);
        }

        search(QStringLiteral("limits"), 0, 10);

        const QString told = window->sbStatus->panelHint(0);
        // Pictures added before the page's end have no sources: the hint counts them as dropped.
        QVERIFY2(told == hint || (page == "hog after" && told.startsWith(hint + QStringLiteral("; убран"))),
                 qPrintable(told));
        QVERIFY(window->lsPictures().empty());
        if (page == "hog after")
            QVERIFY(!service.requestsFor("/i?id=").isEmpty());
        // The next search has pages as before, with the same limits.
        service.clearResponses();
        service.setOptions(TFakeSearchOptions());
        search(QStringLiteral("after"), 0, 10);
        expectPaired(10);
        QCOMPARE(window->sbStatus->panelHint(0), QStringLiteral("Поиск завершён: набрано заданное число картинок"));
    }

    // "Connections" in the "Sites" section: how many thumbnails are asked for at once.
    void theConnectionsSettingSaysHowManyThumbnailsAreAskedForAtOnce_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<int>("asked"); // while the first thumbnail is awaited
        QTest::newRow("none") << QByteArray() << 8;
        QTest::newRow("one") << QByteArray("Connections=1") << 1;
        QTest::newRow("three") << QByteArray("Connections=3") << 3;
        QTest::newRow("sixteen at most") << QByteArray("Connections=99") << 16;
        QTest::newRow("one at least") << QByteArray("Connections=0") << 1;
        QTest::newRow("not a number") << QByteArray("Connections=many") << 8;
    }
    void theConnectionsSettingSaysHowManyThumbnailsAreAskedForAtOnce()
    {
        QFETCH(QByteArray, entry);
        QFETCH(int, asked);
        {
            QFile settings(fnSettingsLocation(QCoreApplication::applicationFilePath()));
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write("[Sites]\n" + entry + "\n");
        }
        window = std::make_unique<TfmLumora>();
        window->setOnQuit([this] { ++quits; });
        window->hosts() = service.siteHosts();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        TFakeSearchOptions options;
        options.perPage = 20;
        options.pages = 1;
        service.setOptions(options);
        // Held until they have been asked for, however slow the machine; then a while more,
        // in which one too many would be asked for.
        TFakeResponse late = TFakeResponse::own();
        late.held = true;
        late.releasePrefix = "/i?id=";
        late.releaseAfter = asked;
        late.delayMs = 400;
        service.setResponse(service.thumbnailPath(TFakeSite::Yandex, 0), late);

        search(QStringLiteral("connections"), 0, 20);

        // Those the service had been asked for when the first one's answer went out.
        qsizetype askedAtFirst = 0;
        for (const TFakeRequest &r : service.requestsBeforeAnswerTo(service.thumbnailPath(TFakeSite::Yandex, 0)))
            askedAtFirst += r.path.startsWith("/i?id=") ? 1 : 0;
        QCOMPARE(askedAtFirst, qsizetype(asked));
        expectPaired(20);
    }

    // Thumbnails sent compressed arrive as the pictures they carry.
    void compressedThumbnailsAreDecoded()
    {
        TFakeSearchOptions options;
        options.perPage = 6;
        options.pages = 1;
        options.greyThumbs = {2};
        service.setOptions(options);
        TFakeResponse compressed = TFakeResponse::own();
        compressed.gzip = true;
        service.setResponse("/i?id=*", compressed);
        TDialogDriver driver;
        search(QStringLiteral("gzip"), 0, 6);
        QCOMPARE(driver.seen().size(), 0);
        expectPaired(6);
    }

    void withoutASiteTheRunEndsAtOnce()
    {
        bool stopNeeded = false;
        QElapsedTimer clock;
        clock.start();
        DuringRun guard([&] {
            if (clock.elapsed() < 10000)
                return false;
            stopNeeded = true;
            pressEscape();
            return true;
        });
        search(QStringLiteral("nowhere"), -1, 10);
        QVERIFY(!stopNeeded);
        QCOMPARE(service.requestCount(), 0);
        QVERIFY(window->lsPictures().empty());
        QCOMPARE(window->slLamp->ledState(), TLedState::LedDisabled);
    }

    void theScreenIsWholeAtEachPageEndAndAtTheRunsEnd_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("perPage");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("broken"); // a picture that is not a JPEG file, or -1
        QTest::addColumn<int>("kept");
        QTest::newRow("three pages, the maximum at the last one's end") << 3 << 7 << 21 << -1 << 21;
        QTest::newRow("one page of many pictures, scrolled down and back") << 1 << 60 << 60 << -1 << 60;
        QTest::newRow("the maximum in the middle of a page") << 2 << 12 << 17 << -1 << 17;
        // The lamp keeps its state after an error, so nothing else paints the end.
        QTest::newRow("an error in the middle of a page") << 2 << 12 << 24 << 17 << 12;
    }
    void theScreenIsWholeAtEachPageEndAndAtTheRunsEnd()
    {
        QFETCH(int, pages);
        QFETCH(int, perPage);
        QFETCH(int, max);
        QFETCH(int, broken);
        QFETCH(int, kept);
        TFakeSearchOptions options;
        options.pages = pages;
        options.perPage = perPage;
        options.thumbSizes = {{80, 60}, {120, 90}, {60, 100}, {150, 40}};
        options.greyThumbs = {2, 5, 11, 30};
        service.setOptions(options);
        if (broken >= 0)
            service.setResponse(service.thumbnailPath(TFakeSite::Yandex, broken),
                                TFakeResponse::ok("<html>not a picture</html>", "text/html"));
        TDialogDriver driver;
        if (broken >= 0)
            driver.answer(QStringLiteral("OK"));
        // Once a page has been harvested, the next one loads under the red lamp.
        QList<int> checked;
        QList<int> whole;
        DuringRun probe([&] {
            const int count = int(window->lsPictures().size());
            if (window->slLamp->ledState() == TLedState::LedOff && count > 0 && !checked.contains(count)) {
                checked << count;
                if (shownWindow() == repaintedWindow())
                    whole << count;
            }
            return false;
        });
        search(QStringLiteral("frames"), 0, max);
        QCOMPARE(driver.seen().size(), broken >= 0 ? 1 : 0);
        expectPaired(kept);
        QList<int> pageEnds;
        for (int k = 1; k * perPage < std::min(max, broken >= 0 ? broken : max); ++k)
            pageEnds << k * perPage;
        QCOMPARE(checked, pageEnds);
        QCOMPARE(whole, pageEnds);
        // The clean-up's changes are painted by the event loop once the handler returns.
        QVERIFY(QTest::qWaitFor([&] { return shownWindow() == repaintedWindow(); }, 5000));
        // The first picture shows in the first cell, centred above its caption.
        const QImage &first = window->lsPictures()[0].bitmap;
        const int textHeight = QFontMetrics(window->dgPictures->font()).height();
        const QPoint cell = window->dgPictures->viewport()->mapTo(window.get(), QPoint(0, 0));
        const QPoint centre =
            cell +
            QPoint((window->dgPictures->defaultColWidth() - first.width()) / 2 + first.width() / 2,
                   (window->dgPictures->defaultRowHeight() - textHeight - 2 - first.height()) / 2 + first.height() / 2);
        QCOMPARE(QColor(shownWindow().pixel(centre)), QColor(first.pixel(first.width() / 2, first.height() / 2)));
    }

    // A new picture repaints its own cell and the current cell's move; a picture that starts
    // a row adds that row. The rows above stay as they were painted, also while the table
    // scrolls to follow the newest picture.
    void aNewPicturePaintsOnlyTheRowsItChanges()
    {
        TFakeSearchOptions options;
        options.pages = 1;
        options.perPage = 60;
        options.thumbSizes = {{60, 60}}; // the cells keep their first size
        service.setOptions(options);
        TFakeResponse late = TFakeResponse::own();
        late.delayMs = 25;
        service.setResponse("/i?id=*", late);
        TDrawGrid *grid = window->dgPictures;
        int lastCount = -1;
        int lastCols = -1;
        int lastCurrentRow = -1;
        QSize lastSize;
        int checked = 0;
        int scrolledChecked = 0;
        QStringList wrong;
        TEventProbe probe(grid->viewport(), QEvent::Paint, [&](QEvent *event) {
            const int count = int(window->lsPictures().size());
            const int cols = grid->colCount();
            const int stepH = grid->defaultRowHeight() + grid->gridLineWidth();
            const int top = grid->verticalScrollBar()->value();
            // Another shape or view size repaints it all, as it must, and so does the end.
            if (window->runState().busy() && lastCount >= cols && count > lastCount && cols == lastCols &&
                grid->viewport()->size() == lastSize) {
                // From the cell the current one leaves: after a whole row it stood on that
                // row's first cell, when pictures come in batches that end there.
                const int firstRow = std::min(lastCount / cols, lastCurrentRow);
                const int lastRow = count / cols;
                const QRegion rows(0, firstRow * stepH - top - 1, grid->viewport()->width(),
                                   (lastRow - firstRow + 1) * stepH + 2);
                const QRegion beyond = static_cast<QPaintEvent *>(event)->region() - rows;
                if (!beyond.isEmpty())
                    wrong << QStringLiteral("pictures %1 to %2: painted %3")
                                 .arg(lastCount)
                                 .arg(count)
                                 .arg(QString::number(beyond.boundingRect().top()) + QLatin1Char(',') +
                                      QString::number(beyond.boundingRect().bottom()));
                ++checked;
                scrolledChecked += top > 0 ? 1 : 0;
            }
            lastCount = count;
            lastCols = cols;
            lastCurrentRow = grid->row();
            lastSize = grid->viewport()->size();
        });
        search(QStringLiteral("cells"), 0, 60);
        expectPaired(60);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
        QVERIFY(checked >= 3);
        QVERIFY(scrolledChecked >= 1);
    }

    void closingDuringARunEndsTheRunAndThenTheProgram()
    {
        TFakeSearchOptions options;
        options.perPage = 3;
        options.pages = 3;
        service.setOptions(options);
        bool closedWhileBusy = false;
        DuringRun closer([&] {
            if (window->lsPictures().empty())
                return false;
            window->close();
            closedWhileBusy = window->runState().busy() && quits == 0;
            return true;
        });
        search(QStringLiteral("close"), 0, 9);
        QVERIFY(closedWhileBusy);
        QCOMPARE(quits, 1); // once the run had ended
        // The close ended the run at its next stop test, after the first picture, whose
        // page's links still gave it its source.
        expectPaired(1);
        QCOMPARE(service.requestsFor("/yandsearch").size(), 1);
        QVERIFY(window->dgPictures->OnDrawCell); // the clean-up attached the painter again
    }
};

LUMORA_TEST_MAIN(TestSearchRun)
#include "test_search_run.moc"
