#include "DialogDriver.h"
#include "FakeSearchService.h"
#include "TestCa.h"
#include "TestMain.h"
#include "TlsFront.h"
#include "Waits.h"
#include "WindowFixture.h"

#include "app/unLumora.h"
#include "core/PictureCaption.h"
#include "platform/io/SettingsFile.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/MessageBar.h"
#include "platform/ui/SpinEdit.h"
#include "platform/ui/StatusBar.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <memory>

namespace
{

const QList<int> kShared{0, 2, 4, 6, 8};

} // namespace

// "Все сервисы" over the fake Bing, DuckDuckGo and today's Yandex, which share some pictures
// (each in its own size and encoding, some under the same source address in another form):
// each shared picture one cell with all its sources, the maximum shared, the account of each.
class TestAllServices : public QObject
{
    Q_OBJECT

    std::unique_ptr<TTestCa> ca;
    QTemporaryDir home;
    QTemporaryDir files;
    TFakeSearchService service;
    std::unique_ptr<TTlsFront> front;
    std::unique_ptr<TfmLumora> window;
    TDialogDriver driver;

    void setWeb(const std::function<void(TFakeWebOptions &)> &change)
    {
        TFakeSearchOptions o = service.options();
        o.web = TFakeWebOptions();
        o.web.tlsPort = front->port();
        o.web.results = 40;
        o.web.ownPictures = true;
        o.web.sharedResults = kShared;
        change(o.web);
        service.setOptions(o);
    }

    TSiteHosts hosts() const
    {
        TSiteHosts h = service.siteHosts();
        const TSiteHosts web = service.webHosts();
        for (auto it = web.entries.begin(); it != web.entries.end(); ++it)
            h.setValue(it.key(), it.value());
        return h;
    }

    void openWindow()
    {
        window = std::make_unique<TfmLumora>();
        window->hosts() = hosts();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void searchAll(int max)
    {
        window->cbKeys->setEditText(QStringLiteral("кот"));
        const int at = window->cbSite->findText(QStringLiteral("Все сервисы"));
        QCOMPARE(at, window->cbSite->count() - 1);
        window->cbSite->setCurrentIndex(at);
        window->seMax->setValue(max);
        window->cbKeys->setFocus();
        QTest::keyClick(window->cbKeys, Qt::Key_Return);
        QVERIFY(!window->runState().busy());
    }

    QString hint() const { return window->sbStatus->panelHint(0); }

    QByteArray source(const char *path, int n) const
    {
        return "https://src.localhost:" + QByteArray::number(front->port()) + path + QByteArray::number(n) + ".jpg";
    }

    static void putSettings(const QByteArray &bytes)
    {
        const QString path = fnSettingsLocation(QCoreApplication::applicationFilePath());
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Cells: Bing's twenty (the shared ones among them), then DuckDuckGo's own, then Yandex's own.
    QList<int> servicePictures(int duck, int yandex) const
    {
        QList<int> out;
        for (int n = 0; n < 20; ++n)
            out.append(n);
        for (int n = 0; n < duck; ++n) {
            if (!kShared.contains(n))
                out.append(1000 + n);
        }
        for (int n = 0; n < yandex; ++n) {
            if (!kShared.contains(n))
                out.append(2000 + n);
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        ca = std::make_unique<TTestCa>();
        QVERIFY2(ca->valid(), qPrintable(ca->error()));
        QVERIFY(home.isValid());
        qputenv("HOME", home.path().toLocal8Bit());
        QVERIFY2(ca->trustInNss(home.path()), qPrintable(ca->error()));
        qputenv("SSL_CERT_FILE", ca->caFile().toLocal8Bit());
        qunsetenv("CURL_CA_BUNDLE");
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")).toLocal8Bit());
        qputenv("XDG_DATA_DIRS", home.filePath(QStringLiteral("share")).toLocal8Bit());
        QVERIFY(service.start());
        front = std::make_unique<TTlsFront>(ca->certFile(), ca->keyFile(), service.port());
        QVERIFY(front->start());
    }

    void init()
    {
        prRemoveSettingsFile();
        service.clearResponses();
        service.clearRequests();
        setWeb([](TFakeWebOptions &) {});
        driver.clear();
    }

    void cleanup()
    {
        const bool answered = driver.allAnswered();
        driver.disarm();
        window.reset();
        prRemoveSettingsFile();
        QVERIFY2(answered, "a dialog to be answered never came");
    }

    // 60 over three: twenty each; DuckDuckGo's five shared ones join Bing's by their address,
    // so the five cells it left go to Yandex, whose shared ones join by their look.
    void eachSharedPictureOnceWithAllItsSources()
    {
        openWindow();
        searchAll(60);
        QCOMPARE(hint(), QStringLiteral("Поиск завершён: Bing: 20, DuckDuckGo: 20, Яндекс (сейчас): 25; "
                                        "одинаковых объединено: 10"));
        const QList<int> pictures = servicePictures(20, 25);
        const TPictureList &list = window->lsPictures();
        QCOMPARE(int(list.size()), int(pictures.size()));
        QCOMPARE(list.sourced(), int(pictures.size()));
        const QStringList all{QStringLiteral("Bing"), QStringLiteral("DuckDuckGo"), QStringLiteral("Яндекс (сейчас)")};
        for (int i = 0; i < pictures.size(); ++i) {
            const TPictureEntry &entry = list[size_t(i)];
            const int n = pictures[i];
            const QString at = QStringLiteral("cell %1, picture %2").arg(i).arg(n);
            QCOMPARE(entry.caption, fnPictureCaption(i + 1, entry.bitmap.height(), entry.bitmap.width()));
            if (kShared.contains(n)) {
                // The largest thumbnail: DuckDuckGo's PNG; Bing's address (DuckDuckGo's is the
                // same in another form), then Yandex's mirror.
                QVERIFY2(entry.bitmap.size() == QSize(180, 135), qPrintable(at));
                QCOMPARE(entry.copies, 3);
                QCOMPARE(entry.services, all);
                QCOMPARE(*entry.source, source("/pictures/", n));
                QCOMPARE(entry.otherSources, QList<QByteArray>{source("/mirror/", n)});
            } else {
                QVERIFY2(entry.copies == 1, qPrintable(at));
                QVERIFY2(entry.otherSources.isEmpty(), qPrintable(at));
                QCOMPARE(*entry.source, source("/pictures/", n));
            }
        }
        // A picture only one service found has no badge to tell; the address panel's hint
        // lists a joined one's services and sources.
        window->prSetTextOne(0, 0);
        QVERIFY2(window->sbStatus->panelHint(1).contains(QString::fromUtf8(source("/mirror/", 0))),
                 qPrintable(window->sbStatus->panelHint(1)));
        QVERIFY(window->sbStatus->panelHint(1).contains(
            QStringLiteral("Найдена 3 раза: Bing, DuckDuckGo, Яндекс (сейчас)")));
    }

    // A joined picture's source that fails is fetched from its next one, into the same file.
    void theSourceDownloadFallsBackToTheNextSource()
    {
        openWindow();
        searchAll(60);
        QCOMPARE(window->lsPictures()[0].otherSources, QList<QByteArray>{source("/mirror/", 0)});
        service.setResponse("/pictures/0.jpg", TFakeResponse::error(404));
        service.clearRequests();
        window->dgPictures->setCurrent(0, 0);
        const QString file = files.filePath(QStringLiteral("source.jpg"));
        driver.handleNext([file](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(file);
            static_cast<QDialog *>(dialog)->accept();
        });
        window->dgPictures->setFocus();
        QTest::keyClick(window->dgPictures, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(fnWaitFor([&] { return !window->runState().busy(); }, 20000));
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), service.sourceBody(0));
        QCOMPARE(service.requestsFor("/pictures/0.jpg").size(), 1);
        QCOMPARE(service.requestsFor("/mirror/0.jpg").size(), 1);
    }

    // A captcha in the middle ends only its own service: the next one runs, with its share.
    void aCaptchaEndsOnlyItsService()
    {
        setWeb([](TFakeWebOptions &w) { w.duckAnomaly = true; });
        openWindow();
        searchAll(60);
        QCOMPARE(hint(), QStringLiteral("Поиск завершён: Bing: 20, DuckDuckGo: 0 (просит подтвердить, что вы не "
                                        "робот), Яндекс (сейчас): 40; одинаковых объединено: 5"));
        QCOMPARE(int(window->lsPictures().size()), 20 + 35);
        QCOMPARE(window->lsPictures()[0].copies, 2);
        // The end bar offers the page the service asked on.
        QVERIFY(fnPart<TMessageBar>(*window, "mbEnd")->isVisible());
        QCOMPARE(fnPart<TMessageBar>(*window, "mbEnd")->actionText(), QStringLiteral("Показать страницу"));
        QVERIFY(window->session().detectedPage().toString().contains(QLatin1String("iax=images")));
    }

    // A stop during the second service ends the search: the third is never asked.
    void aStopEndsEveryService()
    {
        TFakeResponse held = TFakeResponse::own();
        held.held = true;
        service.setResponse("/i.js*", held);
        openWindow();
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, this, [&] {
            if (service.requestsFor("/i.js").isEmpty())
                return;
            poll.stop();
            // The stop button, as the user presses it while the results are awaited.
            window->sbSearchClick();
            service.releaseHeld();
        });
        poll.start();
        searchAll(60);
        QCOMPARE(hint(), QStringLiteral("Поиск остановлен пользователем: Bing: 20, DuckDuckGo: 0 (остановлен); "
                                        "одинаковых объединено: 0"));
        QVERIFY(service.requestsFor("/images/search?text=").isEmpty());
        QCOMPARE(int(window->lsPictures().size()), 20);
    }

    // [Options] Profiles chooses the services, in its order.
    void profilesChooseTheServices()
    {
        putSettings("[Options]\nProfiles=yandexweb, bing,nosuch\nProfile=*\n");
        openWindow();
        QCOMPARE(window->cbSite->currentText(), QStringLiteral("Все сервисы"));
        searchAll(40);
        QCOMPARE(hint(), QStringLiteral("Поиск завершён: Яндекс (сейчас): 20, Bing: 20; одинаковых объединено: 5"));
        QVERIFY(service.requestsFor("/i.js").isEmpty());
        QCOMPARE(int(window->lsPictures().size()), 35);
        // The last service's joined five are not searched again: the runs go one after another.
        QCOMPARE(*window->lsPictures()[0].source, source("/mirror/", 0));
    }
};

LUMORA_TEST_MAIN(TestAllServices)
#include "test_all_services.moc"
