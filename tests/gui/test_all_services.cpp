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
#include <QRegularExpression>
#include <QScrollBar>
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
        // The check of the grid's sources goes at a polite pace, a minute for sixty cells on
        // one host: these searches leave it out.
        if (!QFileInfo::exists(fnSettingsLocation(QCoreApplication::applicationFilePath())))
            putSettings("[Options]\nCheckSources=0\n");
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
        QVERIFY(fnWaitFor([&] { return !window->runState().busy(); }, 120000));
        // The cells' sources are checked once the grid is whole.
        QVERIFY(fnWaitFor([&] { return !window->session().checking(); }, 60000));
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

    // The account of the end: each service's count (its remark aside) and the joined ones.
    struct TAccount {
        QMap<QString, int> found;
        QMap<QString, QString> remarks;
        int merged = -1;
    };
    TAccount account() const
    {
        TAccount a;
        const QString text = hint();
        const qsizetype colon = text.indexOf(QLatin1String(": "));
        const qsizetype semi = text.lastIndexOf(QStringLiteral("; одинаковых объединено: "));
        if (colon < 0 || semi < 0)
            return a;
        a.merged = text.mid(semi + 25).toInt();
        // A service's name has no comma or colon; its remark is in brackets.
        static const QRegularExpression one(QStringLiteral("(?:^|, )([^,:]+): (\\d+)(?: \\(([^)]*)\\))?"));
        for (QRegularExpressionMatchIterator it = one.globalMatch(text.mid(colon + 2, semi - colon - 2));
             it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            a.found.insert(m.captured(1), m.captured(2).toInt());
            a.remarks.insert(m.captured(1), m.captured(3));
        }
        return a;
    }

    // The cell whose source (or one of its other sources) is `address`; -1 when none.
    int cellOf(const QByteArray &address) const
    {
        const TPictureList &list = window->lsPictures();
        for (int i = 0; i < int(list.size()); ++i) {
            if (list[size_t(i)].source == address || list[size_t(i)].otherSources.contains(address))
                return i;
        }
        return -1;
    }

    // Every cell joined by one of the services' own pictures: as many as the account says
    // were found, less the joined ones.
    void expectAccountAdds(const TAccount &a, int cells)
    {
        int found = 0;
        for (const int n : a.found)
            found += n;
        QCOMPARE(found - a.merged, cells);
        int copies = 0;
        for (const TPictureEntry &entry : window->lsPictures())
            copies += entry.copies - 1;
        QCOMPARE(copies, a.merged);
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

    // 60 over three, side by side: twenty each at least, and what joining leaves unfilled
    // goes to those still going, in turn, until the grid has its sixty.
    void eachSharedPictureOnceWithAllItsSources()
    {
        openWindow();
        searchAll(60);
        QVERIFY2(hint().startsWith(QStringLiteral("Поиск завершён: Bing: ")), qPrintable(hint()));
        const TAccount a = account();
        const QStringList all{QStringLiteral("Bing"), QStringLiteral("DuckDuckGo"), QStringLiteral("Яндекс (сейчас)")};
        QCOMPARE(a.found.keys().size(), 3);
        for (const QString &name : all) {
            QVERIFY2(a.found.value(name) >= 20, qPrintable(hint()));
            QVERIFY2(a.remarks.value(name).isEmpty(), qPrintable(hint()));
        }
        const TPictureList &list = window->lsPictures();
        QCOMPARE(int(list.size()), 60);
        QCOMPARE(list.sourced(), 60);
        expectAccountAdds(a, 60);
        // DuckDuckGo's shared ones join Bing's by their address, Yandex's by their look.
        QVERIFY2(a.merged >= 2 * int(kShared.size()), qPrintable(hint()));
        for (int i = 0; i < int(list.size()); ++i) {
            const TPictureEntry &entry = list[size_t(i)];
            QCOMPARE(entry.caption, fnPictureCaption(i + 1, entry.bitmap.height(), entry.bitmap.width()));
        }
        for (const int n : kShared) {
            const int cell = cellOf(source("/pictures/", n));
            const QString at = QStringLiteral("picture %1").arg(n);
            QVERIFY2(cell >= 0, qPrintable(at));
            const TPictureEntry &entry = list[size_t(cell)];
            // The largest thumbnail: DuckDuckGo's PNG; Bing's address (DuckDuckGo's is the
            // same in another form), then Yandex's mirror.
            QVERIFY2(entry.bitmap.size() == QSize(180, 135), qPrintable(at));
            QCOMPARE(entry.copies, 3);
            QCOMPARE(entry.services, all);
            QCOMPARE(*entry.source, source("/pictures/", n));
            QCOMPARE(entry.otherSources, QList<QByteArray>{source("/mirror/", n)});
        }
        // A picture only one service found has no badge to tell; the address panel's hint
        // lists a joined one's services and sources.
        const int first = cellOf(source("/pictures/", 0));
        window->prSetTextOne(first % window->dgPictures->colCount(), first / window->dgPictures->colCount());
        QVERIFY2(window->sbStatus->panelHint(1).contains(QString::fromUtf8(source("/mirror/", 0))),
                 qPrintable(window->sbStatus->panelHint(1)));
        QVERIFY(window->sbStatus->panelHint(1).contains(
            QStringLiteral("Найдена 3 раза: Bing, DuckDuckGo, Яндекс (сейчас)")));
    }

    // Once the grid is whole every cell's sources go to the check, a joined one's all of
    // them.
    void theCellsSourcesAreCheckedOnceTheGridIsWhole()
    {
        putSettings("[Options]\nCheckSources=1\n");
        openWindow();
        const auto search = [this] {
            window->cbKeys->setEditText(QStringLiteral("кот"));
            window->cbSite->setCurrentIndex(window->cbSite->count() - 1);
            window->seMax->setValue(30);
            window->cbKeys->setFocus();
            QTest::keyClick(window->cbKeys, Qt::Key_Return);
            QVERIFY(fnWaitFor([&] { return !window->runState().busy(); }, 120000));
        };
        search();
        const TPictureList &list = window->lsPictures();
        QCOMPARE(int(list.size()), 30);
        // Queued for every cell (the check itself may be done already).
        int joined = 0;
        for (int i = 0; i < int(list.size()); ++i) {
            const TSearchSession::TPictureCheck *check = window->session().sourceCheck(i);
            QVERIFY2(check, qPrintable(QString::number(i)));
            QList<QByteArray> urls;
            for (const TSourceCandidate &c : check->candidates)
                urls << c.url;
            QVERIFY(urls.contains(*list[size_t(i)].source));
            for (const QByteArray &other : list[size_t(i)].otherSources)
                QVERIFY2(urls.contains(other), other.constData());
            joined += list[size_t(i)].otherSources.isEmpty() ? 0 : 1;
        }
        QVERIFY(joined > 0);
    }

    // A joined picture's source that fails is fetched from its next one, into the same file.
    void theSourceDownloadFallsBackToTheNextSource()
    {
        openWindow();
        searchAll(60);
        const int cell = cellOf(source("/pictures/", 0));
        QVERIFY(cell >= 0);
        QCOMPARE(window->lsPictures()[size_t(cell)].otherSources, QList<QByteArray>{source("/mirror/", 0)});
        service.setResponse("/pictures/0.jpg", TFakeResponse::error(404));
        service.clearRequests();
        window->dgPictures->setCurrent(cell % window->dgPictures->colCount(), cell / window->dgPictures->colCount());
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

    // The download of many: a joined picture whose first source is dead (an error, a page in
    // place of the picture) comes from its next one, and its record says so; a picture is
    // among the failures only when every source of it failed, each with its reason.
    void theBulkDownloadFallsBackToTheNextSource()
    {
        openWindow();
        window->settingsFile().writeStrings(QStringLiteral("Options"),
                                            {{QStringLiteral("Sidecars"), QStringLiteral("json")}});
        searchAll(60);
        const QByteArray mirror0 = fnMakeJpeg(64, 48, false, 7);
        service.setResponse("/pictures/0.jpg", TFakeResponse::error(404));
        service.setResponse("/mirror/0.jpg", TFakeResponse::ok(mirror0, "image/jpeg"));
        service.setResponse("/pictures/2.jpg", TFakeResponse::ok("<html><body>moved</body></html>"));
        service.setResponse("/pictures/4.jpg", TFakeResponse::error(404));
        service.setResponse("/mirror/4.jpg", TFakeResponse::ok("<html><body>moved</body></html>"));
        // Pictures 0, 1, 2 and 4, wherever they came in the grid; all but picture 1 joined
        // with Yandex's.
        const int cols = window->dgPictures->colCount();
        QMap<int, int> pictureOfCell;
        for (const int n : {0, 1, 2, 4}) {
            const int i = cellOf(source("/pictures/", n));
            QVERIFY(i >= 0);
            pictureOfCell.insert(i, n);
            // Into view first, as the user scrolls to it.
            TRect r = window->dgPictures->cellRect(i % cols, i / cols);
            if (r.Top < 0 || r.Bottom > window->dgPictures->viewport()->height()) {
                QScrollBar *bar = window->dgPictures->verticalScrollBar();
                bar->setValue(bar->value() + r.Top);
                r = window->dgPictures->cellRect(i % cols, i / cols);
            }
            QTest::mouseClick(window->dgPictures->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
        }
        QCOMPARE(window->dgPictures->marks().places().size(), 4u);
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
        QVERIFY2(summary.endsWith(QStringLiteral("Не загружены:\n%1. ").arg(cellOf(source("/pictures/", 4)) + 1) +
                                  QString::fromUtf8(source("/pictures/", 4)) + QStringLiteral(" — ответ HTTP 404; ") +
                                  QString::fromUtf8(source("/mirror/", 4)) + QStringLiteral(" — не картинка")),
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
            const int n = pictureOfCell.value(o.value(QStringLiteral("n")).toInt() - 1, -1);
            QCOMPARE(picture.readAll(), n == 0 ? mirror0 : service.sourceBody(n));
            records.insert(n, o);
        }
        QCOMPARE(records.keys(), (QList<int>{0, 1, 2}));
        const auto failedOf = [](const QJsonObject &o) {
            QStringList out;
            for (const QJsonValue &f : o.value(QStringLiteral("failed")).toArray())
                out << f[QStringLiteral("url")].toString() + QLatin1Char(' ') + f[QStringLiteral("reason")].toString();
            return out;
        };
        QCOMPARE(records[0].value(QStringLiteral("used")).toString().toUtf8(), source("/mirror/", 0));
        QCOMPARE(records[0].value(QStringLiteral("used_type")).toString(), QStringLiteral("JPEG"));
        QCOMPARE(records[0].value(QStringLiteral("used_width")).toInt(), 64);
        QCOMPARE(failedOf(records[0]),
                 QStringList{QString::fromUtf8(source("/pictures/", 0)) + QStringLiteral(" ответ HTTP 404")});
        QCOMPARE(records[2].value(QStringLiteral("used")).toString().toUtf8(), source("/mirror/", 2));
        QCOMPARE(failedOf(records[2]),
                 QStringList{QString::fromUtf8(source("/pictures/", 2)) + QStringLiteral(" не картинка")});
        // A picture whose first source answered: nothing to tell.
        QVERIFY(!records[1].contains(QStringLiteral("used")));
        QVERIFY(!records[1].contains(QStringLiteral("failed")));
    }

    // The address panel's menu lists a joined picture's sources, each to copy or open.
    void theAddressMenuListsTheSources()
    {
        openWindow();
        searchAll(60);
        const int cols = window->dgPictures->colCount();
        const int joined = cellOf(source("/pictures/", 0));
        const int single = cellOf(source("/pictures/", 1));
        QVERIFY(joined >= 0 && single >= 0);
        window->dgPictures->setCurrent(single % cols, single / cols);
        window->dgPictures->setCurrent(joined % cols, joined / cols);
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
        window->dgPictures->setCurrent(single % cols, single / cols);
        QCOMPARE(show(), QStringList());
        QCOMPARE(menu->actions().last(), fnPart<QAction>(*window, "opOpenFolder"));
    }

    // A captcha ends only its own service: the others go on, and its share goes to them.
    void aCaptchaEndsOnlyItsService()
    {
        setWeb([](TFakeWebOptions &w) { w.duckAnomaly = true; });
        openWindow();
        searchAll(60);
        const TAccount a = account();
        QCOMPARE(a.found.value(QStringLiteral("DuckDuckGo"), -1), 0);
        QCOMPARE(a.remarks.value(QStringLiteral("DuckDuckGo")), QStringLiteral("просит подтвердить, что вы не робот"));
        QVERIFY2(a.found.value(QStringLiteral("Bing")) >= 20, qPrintable(hint()));
        QVERIFY2(a.found.value(QStringLiteral("Яндекс (сейчас)")) >= 20, qPrintable(hint()));
        // Bing's and Yandex's shared ones join by their look.
        QCOMPARE(a.merged, int(kShared.size()));
        QCOMPARE(int(window->lsPictures().size()), 60);
        expectAccountAdds(a, 60);
        QCOMPARE(window->lsPictures()[size_t(cellOf(source("/pictures/", 0)))].copies, 2);
        // The end bar offers the page the service asked on.
        QVERIFY(fnPart<TMessageBar>(*window, "mbEnd")->isVisible());
        QCOMPARE(fnPart<TMessageBar>(*window, "mbEnd")->actionText(), QStringLiteral("Показать страницу"));
        QVERIFY(window->session().detectedPage().toString().contains(QLatin1String("iax=images")));
    }

    // A stop while two services wait for their results ends them all; the one that had
    // brought its share keeps it.
    void aStopEndsEveryService()
    {
        TFakeResponse held = TFakeResponse::own();
        held.held = true;
        service.setResponse("/i.js*", held);
        service.setResponse("/images/search?text=*", held);
        openWindow();
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, this, [&] {
            if (service.requestsFor("/i.js").isEmpty() || service.requestsFor("/images/search?text=").isEmpty() ||
                window->lsPictures().size() < 20)
                return;
            poll.stop();
            // The stop button, as the user presses it while the results are awaited.
            window->sbSearchClick();
            service.releaseHeld();
        });
        poll.start();
        searchAll(60);
        QCOMPARE(hint(), QStringLiteral("Поиск остановлен пользователем: Bing: 20, DuckDuckGo: 0 (остановлен), "
                                        "Яндекс (сейчас): 0 (остановлен); одинаковых объединено: 0"));
        QCOMPARE(int(window->lsPictures().size()), 20);
    }

    // [Options] Profiles chooses the services, in its order.
    void profilesChooseTheServices()
    {
        putSettings("[Options]\nProfiles=yandexweb, bing,nosuch\nProfile=*\nCheckSources=0\n");
        openWindow();
        QCOMPARE(window->cbSite->currentText(), QStringLiteral("Все сервисы"));
        searchAll(40);
        QVERIFY2(hint().startsWith(QStringLiteral("Поиск завершён: Яндекс (сейчас): ")), qPrintable(hint()));
        const TAccount a = account();
        QCOMPARE(a.found.keys(), (QStringList{QStringLiteral("Bing"), QStringLiteral("Яндекс (сейчас)")}));
        QCOMPARE(a.merged, int(kShared.size()));
        QVERIFY(service.requestsFor("/i.js").isEmpty());
        QCOMPARE(int(window->lsPictures().size()), 40);
        expectAccountAdds(a, 40);
        // Each shared picture once, with both services' sources.
        const TPictureEntry &shared = window->lsPictures()[size_t(cellOf(source("/mirror/", 0)))];
        QCOMPARE(shared.copies, 2);
        QCOMPARE((QSet<QByteArray>{*shared.source, shared.otherSources.value(0)}),
                 (QSet<QByteArray>{source("/mirror/", 0), source("/pictures/", 0)}));
    }
};

LUMORA_TEST_MAIN(TestAllServices)
#include "test_all_services.moc"
