#include "DialogDriver.h"
#include "FakeSearchService.h"
#include "JpegFixtures.h"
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

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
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
        window->siteHosts = hosts();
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
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), service.sourceBody(0));
        QCOMPARE(service.requestsFor("/pictures/0.jpg").size(), 1);
        QCOMPARE(service.requestsFor("/mirror/0.jpg").size(), 1);
    }

    // The download of many: a joined picture whose first source is dead (an error, a page in
    // place of the picture) comes from its next one, and its record says so; a picture is
    // among the failures only when every source of it failed, each with its reason.
    void theBulkDownloadFallsBackToTheNextSource()
    {
        openWindow();
        window->ifSettings->writeStrings(QStringLiteral("Options"),
                                         {{QStringLiteral("Sidecars"), QStringLiteral("json")}});
        searchAll(60);
        const QByteArray mirror0 = fnMakeJpeg(64, 48, false, 7);
        service.setResponse("/pictures/0.jpg", TFakeResponse::error(404));
        service.setResponse("/mirror/0.jpg", TFakeResponse::ok(mirror0, "image/jpeg"));
        service.setResponse("/pictures/2.jpg", TFakeResponse::ok("<html><body>moved</body></html>"));
        service.setResponse("/pictures/4.jpg", TFakeResponse::error(404));
        service.setResponse("/mirror/4.jpg", TFakeResponse::ok("<html><body>moved</body></html>"));
        // Cells 1, 2, 3 and 5: pictures 0, 1, 2 and 4, all but picture 1 joined with Yandex's.
        const int cols = window->dgPictures->colCount();
        for (const int i : {0, 1, 2, 4}) {
            const TRect r = window->dgPictures->cellRect(i % cols, i / cols);
            QTest::mouseClick(window->dgPictures->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
        }
        QCOMPARE(window->dgPictures->marks().places(), (std::vector<int>{0, 1, 2, 4}));
        const QString folder = files.filePath(QStringLiteral("bulk"));
        QVERIFY(QDir().mkpath(folder));
        QString summary;
        const std::function<void(QWidget *)> answer = [&](QWidget *modal) {
            if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
                dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(folder);
                static_cast<QDialog *>(dialog)->accept();
            } else if (auto *box = qobject_cast<QMessageBox *>(modal);
                       box && box->objectName() == QLatin1String("BulkSummary")) {
                summary = box->text();
                box->reject();
                return;
            }
            // The progress window goes by itself.
            driver.handleNext(answer);
        };
        driver.handleNext(answer);
        service.clearRequests();
        window->dgPictures->setFocus();
        QTest::keyClick(window->dgPictures, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(!summary.isEmpty());
        // Whole files only are counted; the one whose every source failed is named with both reasons.
        QVERIFY2(summary.startsWith(QStringLiteral("Загружено 3 из 4 в ")), qPrintable(summary));
        QVERIFY2(summary.endsWith(QStringLiteral("Не загружены:\n5. ") + QString::fromUtf8(source("/pictures/", 4)) +
                                  QStringLiteral(" — ответ HTTP 404; ") + QString::fromUtf8(source("/mirror/", 4)) +
                                  QStringLiteral(" — не картинка")),
                 qPrintable(summary));
        QCOMPARE(service.requestsFor("/mirror/1.jpg").size(), 0);

        QDir dir(folder);
        const QStringList all = dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        QCOMPARE(all.size(), 6); // three pictures and their records, nothing left of the others
        QMap<int, QJsonObject> records;
        for (const QString &name : all) {
            if (!name.endsWith(QLatin1String(".json")))
                continue;
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
            QFile picture(o.value(QStringLiteral("file")).toString());
            QVERIFY(picture.open(QIODevice::ReadOnly));
            // The bytes of the source that answered with a picture.
            const int n = o.value(QStringLiteral("n")).toInt();
            QCOMPARE(picture.readAll(), n == 1 ? mirror0 : service.sourceBody(n - 1));
            records.insert(n, o);
        }
        QCOMPARE(records.keys(), (QList<int>{1, 2, 3}));
        const auto failedOf = [](const QJsonObject &o) {
            QStringList out;
            for (const QJsonValue &f : o.value(QStringLiteral("failed")).toArray())
                out << f[QStringLiteral("url")].toString() + QLatin1Char(' ') + f[QStringLiteral("reason")].toString();
            return out;
        };
        QCOMPARE(records[1].value(QStringLiteral("used")).toString().toUtf8(), source("/mirror/", 0));
        QCOMPARE(records[1].value(QStringLiteral("used_type")).toString(), QStringLiteral("JPEG"));
        QCOMPARE(records[1].value(QStringLiteral("used_width")).toInt(), 64);
        QCOMPARE(failedOf(records[1]),
                 QStringList{QString::fromUtf8(source("/pictures/", 0)) + QStringLiteral(" ответ HTTP 404")});
        QCOMPARE(records[3].value(QStringLiteral("used")).toString().toUtf8(), source("/mirror/", 2));
        QCOMPARE(failedOf(records[3]),
                 QStringList{QString::fromUtf8(source("/pictures/", 2)) + QStringLiteral(" не картинка")});
        // A picture whose first source answered: nothing to tell.
        QVERIFY(!records[2].contains(QStringLiteral("used")));
        QVERIFY(!records[2].contains(QStringLiteral("failed")));
    }

    // The address panel's menu lists a joined picture's sources, each to copy or open.
    void theAddressMenuListsTheSources()
    {
        openWindow();
        searchAll(60);
        window->dgPictures->setCurrent(1, 0);
        window->dgPictures->setCurrent(0, 0);
        QMenu *menu = window->sbStatus->popupMenu();
        QCOMPARE(menu, window->pmToClipbard);
        const auto show = [menu] {
            emit menu->aboutToShow();
            QStringList titles;
            for (QMenu *sub : menu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly))
                titles << sub->title();
            return titles;
        };
        // Bing's results announce no size; DuckDuckGo's, of the same file, do.
        QCOMPARE(show(), (QStringList{QStringLiteral("Источник 1. DuckDuckGo, 1920 × 1080 — ") +
                                          QString::fromUtf8(source("/pictures/", 0)),
                                      QStringLiteral("Источник 2. Яндекс (сейчас), 1920 × 1080 — ") +
                                          QString::fromUtf8(source("/mirror/", 0))}));
        auto *second = menu->findChild<QMenu *>(QStringLiteral("pmSource2"));
        QVERIFY(second);
        QCOMPARE(second->actions().at(0)->text(), QStringLiteral("Адрес в буфер обмена"));
        second->actions().at(0)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8(source("/mirror/", 0)));
        // A picture one service found lists nothing more; the list is made afresh each time.
        window->dgPictures->setCurrent(1, 0);
        QCOMPARE(show(), QStringList());
        QCOMPARE(menu->actions().last(), window->opOpenFolder);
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
        QVERIFY(window->mbEnd->isVisible());
        QCOMPARE(window->mbEnd->actionText(), QStringLiteral("Показать страницу"));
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
