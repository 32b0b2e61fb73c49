#include "DialogDriver.h"
#include "FakeSearchService.h"
#include "JpegFixtures.h"
#include "TestMain.h"
#include "Waits.h"
#include "WindowFixture.h"

#include "app/PreviewWindow.h"
#include "app/unLumora.h"
#include "platform/io/SettingsFile.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/SpeedButton.h"
#include "platform/ui/SpinEdit.h"
#include "platform/ui/StatusBar.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkCookie>
#include <QTemporaryDir>
#include <QToolButton>
#include <memory>

// The check of the sources through the real window: a classic profile's search against the
// fake service, with CheckSources=1 in the settings file.
class TestCheckMarks : public QObject
{
    Q_OBJECT

    using TMark = TfmLumora::TCheckMark;

    TFakeSearchService svc;
    std::unique_ptr<TfmLumora> fm;
    TDialogDriver driver;
    std::unique_ptr<QTemporaryDir> dir;
    QTemporaryDir data;

    static constexpr int kPictures = 10;

    void writeSettings(const QByteArray &text)
    {
        QFile settings(fnSettingsLocation(QCoreApplication::applicationFilePath()));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(text);
    }

    void makeWindow(const QByteArray &settings = "[Sites]\nCheckSources=1\n")
    {
        writeSettings(settings);
        fm = std::make_unique<TfmLumora>();
        fm->hosts() = svc.siteHosts();
        // Polite all the same, only quicker than a real host needs.
        fm->session().checkOptions().paceMs = 20;
        fm->show();
        QVERIFY(QTest::qWaitForWindowExposed(fm.get()));
    }

    void search(int max = kPictures)
    {
        fm->cbKeys->setEditText(QStringLiteral("кот"));
        fm->cbSite->setCurrentIndex(0);
        fm->seMax->setValue(max);
        fm->sbSearchClick();
        QVERIFY(fnWaitFor([&] { return !fm->runState().busy(); }, 120000));
    }

    bool allChecked() const
    {
        for (int i = 0; i < int(fm->lsPictures().size()); ++i) {
            if (fm->fnCheckMark(i) == TMark::Unchecked || fm->fnCheckMark(i) == TMark::None)
                return false;
        }
        return !fm->lsPictures().empty();
    }

    void searchAndCheck()
    {
        search();
        QCOMPARE(int(fm->lsPictures().size()), kPictures);
        killThumbnails();
        QTRY_VERIFY_WITH_TIMEOUT(allChecked(), 30000);
    }

    static QString numbered(int n) { return QStringLiteral("кот_%1.jpg").arg(n, 3, 10, QLatin1Char('0')); }

    static QByteArray readFile(const QString &name)
    {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QStringList files() const
    {
        return QDir(dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Downloads every picture (or the marked ones) into the test's folder; returns the
    // summary's text.
    QString downloadAll(bool all = true)
    {
        QString summary;
        driver.handleNext([&](QWidget *folder) {
            auto *dialog = qobject_cast<QFileDialog *>(folder);
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(dir->path());
            static_cast<QDialog *>(dialog)->accept();
            driver.handleNext([&](QWidget *modal) {
                auto *box = qobject_cast<QMessageBox *>(modal);
                if (!box) {
                    // The progress window comes first and goes by itself; the summary after it.
                    driver.handleNext([&](QWidget *last) {
                        summary = static_cast<QMessageBox *>(last)->text();
                        last->close();
                    });
                    return;
                }
                summary = box->text();
                box->close();
            });
        });
        fm->dgPictures->setFocus();
        if (all)
            QTest::keyClick(fm->dgPictures, Qt::Key_A, Qt::ControlModifier);
        fnPart<QAction>(*fm, "opDownloadSelected")->trigger();
        return summary;
    }

    // Where the table shows a picture now, in reading order; -1 when nowhere.
    int placeOf(int picture) const
    {
        const int cols = fm->dgPictures->colCount();
        for (int place = 0; place < int(fm->lsPictures().size()); ++place) {
            if (fm->fnPictureAt(place % cols, place / cols) == picture)
                return place;
        }
        return -1;
    }
    void clickPicture(int picture, Qt::KeyboardModifiers modifiers = {})
    {
        const int place = placeOf(picture), cols = fm->dgPictures->colCount();
        QVERIFY(place >= 0);
        const TRect r = fm->dgPictures->cellRect(place % cols, place / cols);
        QTest::mouseClick(fm->dgPictures->viewport(), Qt::LeftButton, modifiers,
                          QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
    }
    int currentPicture() const { return fm->fnPictureAt(fm->dgPictures->col(), fm->dgPictures->row()); }

    // Picture n's source answers with `answer`, and its thumbnail, once the run has it, with
    // a 403: every candidate dead. The source's answer waits until the check has asked for it,
    // so that the thumbnail breaks only after the run has taken it.
    void killPicture(int n, TFakeResponse answer)
    {
        answer.held = true;
        svc.setResponse(svc.sourcePath(n), answer);
        m_killed.append(n);
    }
    void killThumbnails()
    {
        for (const int n : std::as_const(m_killed)) {
            QTRY_VERIFY_WITH_TIMEOUT(!svc.requestsFor(svc.sourcePath(n)).isEmpty(), 30000);
            svc.setResponse(svc.thumbnailPath(TFakeSite::Yandex, n), TFakeResponse::error(403));
        }
        svc.releaseHeld();
    }
    QList<int> m_killed;

    QAction *filterAction(const QString &text) const
    {
        for (QAction *a : fnPart<QMenu>(*fm, "pmFilters")->findChildren<QAction *>()) {
            if (a->text() == text)
                return a;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(svc.start());
        QVERIFY(data.isValid());
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", data.filePath(QStringLiteral("config")).toUtf8());
    }

    void init()
    {
        prRemoveSettingsFile();
        svc.clearResponses();
        svc.clearRequests();
        TFakeSearchOptions options;
        options.perPage = 5;
        options.pages = 3;
        svc.setOptions(options);
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        driver.clear();
        m_killed.clear();
    }

    void cleanup()
    {
        const bool answered = driver.allAnswered();
        driver.disarm();
        svc.releaseHeld();
        fm.reset();
        svc.clearResponses();
        prRemoveSettingsFile();
        QVERIFY2(answered, "a dialog to be answered never came");
    }

    // Each picture gets its mark once its page's thumbnails are in; the address panel names
    // the candidate that passed, with its real size and type.
    void marksAppearAfterThePagesThumbnails()
    {
        makeWindow();
        svc.setResponse(svc.sourcePath(2), TFakeResponse::error(404));
        killPicture(3, TFakeResponse::ok("<html><body>gone</body></html>", "text/html"));
        searchAndCheck();
        struct TCase {
            int picture;
            TMark mark;
            QByteArray address; // in the address panel
        };
        const QList<TCase> cases{
            {0, TMark::Passed, svc.sourceUrl(0)},
            {2, TMark::Passed, svc.thumbnailUrl(TFakeSite::Yandex, 2)}, // its source dead: the thumbnail
            {3, TMark::Dead, svc.sourceUrl(3)},
            {7, TMark::Passed, svc.sourceUrl(7)},
        };
        for (const TCase &c : cases) {
            QCOMPARE(fm->fnCheckMark(c.picture), c.mark);
            fm->dgPictures->setCurrent(c.picture % fm->dgPictures->colCount(), c.picture / fm->dgPictures->colCount());
            QCOMPARE(fm->sbStatus->panelText(1), QString::fromUtf8(c.address));
        }
        fm->dgPictures->setCurrent(0, 0);
        QCOMPARE(fm->sbStatus->hint(), QString::fromUtf8(svc.sourceUrl(0)) + QStringLiteral("   320 × 240 JPEG"));
        // Not one check before the first page's thumbnails were all asked for.
        const QList<TFakeRequest> all = svc.requests();
        qsizetype lastThumbnail = -1, firstCheck = -1;
        for (qsizetype k = 0; k < all.size(); ++k) {
            for (int n = 0; n < 5; ++n) {
                if (all[k].path == svc.thumbnailPath(TFakeSite::Yandex, n) && firstCheck < 0)
                    lastThumbnail = k;
            }
            if (all[k].path.startsWith("/pictures/") && firstCheck < 0)
                firstCheck = k;
        }
        QVERIFY(lastThumbnail >= 0 && firstCheck > lastThumbnail);
    }

    // The check of a page's pictures, spread out by its pace, waits while the next page's
    // thumbnails come: not one of its requests while a thumbnail of that page is awaited.
    void theCheckWaitsWhileAPagesThumbnailsCome()
    {
        makeWindow();
        fm->session().checkOptions().paceMs = 150;
        TFakeResponse late = TFakeResponse::own();
        late.delayMs = 800;
        svc.setResponse(svc.thumbnailPath(TFakeSite::Yandex, 7), late);
        searchAndCheck();
        const QList<TFakeRequest> all = svc.requests();
        qsizetype firstOfPage = -1, lateAnswered = -1, checks = 0;
        for (qsizetype k = 0; k < all.size(); ++k) {
            if (firstOfPage < 0 && all[k].path == svc.thumbnailPath(TFakeSite::Yandex, 5))
                firstOfPage = k;
            if (all[k].path == svc.thumbnailPath(TFakeSite::Yandex, 7))
                lateAnswered = all[k].loggedAtAnswer;
            if (all[k].path.startsWith("/pictures/"))
                ++checks;
        }
        QVERIFY(firstOfPage >= 0 && lateAnswered > firstOfPage);
        QCOMPARE(checks, kPictures);
        for (qsizetype k = firstOfPage; k < lateAnswered; ++k)
            QVERIFY2(!all[k].path.startsWith("/pictures/"), all[k].path.constData());
    }

    // The preview's title gives the real size and type the check found while the source itself
    // is on its way.
    void thePreviewsTitleHasTheCheckedSize()
    {
        makeWindow();
        searchAndCheck();
        TFakeResponse held = TFakeResponse::own();
        held.held = true;
        svc.setResponse(svc.sourcePath(0), held);
        fm->dgPictures->setCurrent(0, 0);
        fm->opPreviewClick();
        QVERIFY(fm->preview());
        QTRY_COMPARE(fm->preview()->windowTitle(), QStringLiteral("Просмотр: картинка 1 из 10 — 320 × 240 JPEG"));
    }

    // The check goes out with the cookies the sources' downloads have.
    void theCheckGoesOutWithTheDownloadsCookies()
    {
        makeWindow();
        QNetworkCookie cookie("pass", "1");
        cookie.setDomain(QStringLiteral("src.localhost"));
        cookie.setPath(QStringLiteral("/"));
        fm->IdHTTP.addCookie(cookie);
        TFakeResponse guarded = TFakeResponse::own();
        guarded.requireCookie = "pass=1";
        svc.setResponse(svc.sourcePath(0), guarded);
        searchAndCheck();
        QCOMPARE(fm->fnCheckMark(0), TMark::Passed);
        fm->dgPictures->setCurrent(0, 0);
        QCOMPARE(fm->sbStatus->panelText(1), QString::fromUtf8(svc.sourceUrl(0)));
    }

    // A dead first candidate is skipped for the next; one that passed the check and fails
    // when downloaded falls back to the next all the same.
    void theBulkDownloadTakesTheCandidateThatWorks()
    {
        makeWindow("[Sites]\nCheckSources=1\n[Options]\nArchive=0\n");
        svc.setResponse(svc.sourcePath(1), TFakeResponse::error(404));
        searchAndCheck();
        QCOMPARE(fm->fnCheckMark(4), TMark::Passed);
        svc.setResponse(svc.sourcePath(4), TFakeResponse::error(500));
        const QString summary = downloadAll();
        QVERIFY2(summary.contains(QStringLiteral("Загружено 10 из 10")), qPrintable(summary));
        for (int n = 0; n < kPictures; ++n) {
            const QByteArray expected = n == 1 || n == 4 ? svc.thumbnailBody(n) : svc.sourceBody(n);
            QCOMPARE(readFile(QDir(dir->path()).filePath(numbered(n + 1))), expected);
        }
        // The dead one was not asked for again.
        QCOMPARE(svc.requestsFor(svc.sourcePath(1)).size(), 1);
    }

    // Ctrl+Enter takes the candidate that passed, falls back to the next where it fails when
    // downloaded, and never keeps a page as the picture.
    void theSingleDownloadTakesTheCandidateThatWorks()
    {
        makeWindow();
        svc.setResponse(svc.sourcePath(1), TFakeResponse::error(404));
        searchAndCheck();
        svc.setResponse(svc.sourcePath(4), TFakeResponse::ok("<html><body>moved</body></html>", "image/jpeg"));
        struct TCase {
            int picture;
            QByteArray body;
        };
        const QList<TCase> cases{
            {0, svc.sourceBody(0)},
            {1, svc.thumbnailBody(1)}, // dead when checked
            {4, svc.thumbnailBody(4)}, // passed, then a page when downloaded
        };
        for (const TCase &c : cases) {
            const QString name = dir->filePath(QStringLiteral("%1.jpg").arg(c.picture));
            driver.handleNext([name](QWidget *modal) {
                modal->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name);
                static_cast<QDialog *>(modal)->accept();
            });
            fm->dgPictures->setCurrent(c.picture % fm->dgPictures->colCount(), c.picture / fm->dgPictures->colCount());
            fm->dgPictures->setFocus();
            QTest::keyClick(fm->dgPictures, Qt::Key_Return, Qt::ControlModifier);
            QTRY_VERIFY_WITH_TIMEOUT(!fm->runState().busy(), 20000);
            QCOMPARE(readFile(name), c.body);
        }
    }

    // A page with status 200 in place of a picture is never saved as one, checked or not.
    void aPageIsNeverSavedAsAPicture_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("fallback"); // the check found the thumbnail for it
        QTest::newRow("checked") << QByteArray("[Sites]\nCheckSources=1\n[Options]\nArchive=0\n") << true;
        QTest::newRow("unchecked") << QByteArray("[Sites]\nCheckSources=0\n[Options]\nArchive=0\n") << false;
    }
    void aPageIsNeverSavedAsAPicture()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, fallback);
        makeWindow(settings);
        const TFakeResponse page = TFakeResponse::ok("<!DOCTYPE html><html><body>нет</body></html>", "image/jpeg");
        svc.setResponse(svc.sourcePath(0), page);
        search();
        QCOMPARE(int(fm->lsPictures().size()), kPictures);
        fm->session().waitForCheck();
        const QString summary = downloadAll();
        if (fallback) {
            QVERIFY2(summary.contains(QStringLiteral("Загружено 10 из 10")), qPrintable(summary));
            QCOMPARE(readFile(QDir(dir->path()).filePath(numbered(1))), svc.thumbnailBody(0));
        } else {
            QVERIFY2(summary.contains(QStringLiteral("Загружено 9 из 10")), qPrintable(summary));
            QVERIFY2(summary.contains(QStringLiteral("1. ") + QString::fromUtf8(svc.sourceUrl(0)) +
                                      QStringLiteral(" — не картинка")),
                     qPrintable(summary));
            QVERIFY(!files().contains(numbered(1)));
        }
        for (const QString &name : files())
            QVERIFY2(!readFile(QDir(dir->path()).filePath(name)).contains("<html>"), qPrintable(name));
    }

    // "только проверенные" veils the dead ones and the download of many leaves them out;
    // "не меньше W × H" those whose real size is smaller.
    void theFiltersLeaveOutWhatTheyHide()
    {
        makeWindow("[Sites]\nCheckSources=1\n[Options]\nArchive=0\n");
        killPicture(5, TFakeResponse::error(404));
        searchAndCheck();
        QAction *checked = filterAction(QStringLiteral("только проверенные"));
        QAction *vga = filterAction(QStringLiteral("640 × 480"));
        QVERIFY(checked && vga && fnPart<QToolButton>(*fm, "sbFilters")->isEnabled());
        QVERIFY(fm->fnPassesCheckFilters(5));
        checked->trigger();
        QVERIFY(!fm->fnPassesCheckFilters(5));
        QVERIFY(fm->fnPassesCheckFilters(4));
        vga->trigger(); // the sources are 320 × 240
        for (int n = 0; n < kPictures; ++n)
            QVERIFY(!fm->fnPassesCheckFilters(n));
        vga->trigger();
        const QString summary = downloadAll();
        QVERIFY2(summary.contains(QStringLiteral("Загружено 9 из 9")), qPrintable(summary));
        QVERIFY(!files().contains(numbered(6)));
        QCOMPARE(int(files().size()), 9);
    }

    // "порядок" → "по проверенному размеру" shows the largest real sizes first, ties and the
    // rest in the order found, the dead ones among the rest; the marks and the current cell go
    // with their pictures, and so do the commands on them; "как найдены" puts it all back.
    void sortingByTheCheckedSizeMovesTheMarksWithThePictures_data()
    {
        QTest::addColumn<bool>("sortedFirst"); // before the search, so the order forms as checks come
        QTest::newRow("once checked") << false;
        QTest::newRow("before the search") << true;
    }
    void sortingByTheCheckedSizeMovesTheMarksWithThePictures()
    {
        QFETCH(bool, sortedFirst);
        makeWindow("[Sites]\nCheckSources=1\n[Options]\nArchive=0\n");
        struct TSized {
            int picture;
            QSize size;
        };
        // The others are 320 × 240; 2 and 6 have the same area.
        const QList<TSized> sized{{2, {800, 600}}, {5, {1024, 768}}, {6, {600, 800}}, {7, {640, 480}}};
        QHash<int, QByteArray> bodies;
        for (const TSized &s : sized) {
            bodies[s.picture] = fnMakeJpeg(s.size.width(), s.size.height(), false, 500 + s.picture);
            svc.setResponse(svc.sourcePath(s.picture), TFakeResponse::ok(bodies[s.picture], "image/jpeg"));
        }
        killPicture(3, TFakeResponse::error(404));
        fm->cbSite->setCurrentIndex(0);
        // The menu is made anew with the site box's choice: its actions are looked for each time.
        const auto order = [this](const char *name) {
            return fnPart<QMenu>(*fm, "pmFilters")->findChild<QAction *>(QString::fromLatin1(name));
        };
        QVERIFY(order("opSizeOrder") && order("opFoundOrder") && order("opFoundOrder")->isChecked());
        if (sortedFirst)
            order("opSizeOrder")->trigger();
        searchAndCheck();
        const QList<int> found{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        const QList<int> bySizeOrder{5, 2, 6, 7, 0, 1, 4, 8, 9, 3};
        // Pictures 2 and 9 marked, 7 the current one, in whichever order the table is.
        clickPicture(7);
        clickPicture(2, Qt::ControlModifier);
        clickPicture(9, Qt::ControlModifier);
        clickPicture(7, Qt::ControlModifier);
        clickPicture(7, Qt::ControlModifier);
        QCOMPARE(currentPicture(), 7);
        if (!sortedFirst)
            order("opSizeOrder")->trigger();
        QVERIFY(order("opSizeOrder")->isChecked() && !order("opFoundOrder")->isChecked());

        struct TCase {
            const char *step;
            const char *choice;
            QList<int> order;
        };
        const QList<TCase> cases{{"sorted", "opSizeOrder", bySizeOrder}, {"back", "opFoundOrder", found}};
        for (const TCase &c : cases) {
            order(c.choice)->trigger();
            const int cols = fm->dgPictures->colCount();
            for (int place = 0; place < int(c.order.size()); ++place)
                QVERIFY2(fm->fnPictureAt(place % cols, place / cols) == c.order[place],
                         qPrintable(QStringLiteral("%1: place %2").arg(QLatin1String(c.step)).arg(place)));
            // The marks and the current cell are where their pictures went.
            QCOMPARE(fm->dgPictures->marks().places(),
                     (std::vector<int>{std::min(placeOf(2), placeOf(9)), std::max(placeOf(2), placeOf(9))}));
            QCOMPARE(currentPicture(), 7);
            QCOMPARE(fm->sbStatus->panelText(1), QString::fromUtf8(svc.sourceUrl(7)));
            QCOMPARE(fm->fnPicturesToActOn(), (std::vector<int>{2, 9}));
            fnPart<QAction>(*fm, "opCopySelected")->trigger();
            QCOMPARE(QGuiApplication::clipboard()->text(),
                     QString::fromUtf8(svc.sourceUrl(2) + '\n' + svc.sourceUrl(9)));
            // The preview steps to the cell beside.
            fm->opPreviewClick();
            QVERIFY(fm->preview());
            QTest::keyClick(fm->preview(), Qt::Key_Right);
            QCOMPARE(fm->preview()->picture(), c.order[c.order.indexOf(7) + 1]);
            QTest::keyClick(fm->preview(), Qt::Key_Left);
            fm->preview()->close();
            QCOMPARE(currentPicture(), 7);
        }

        // The download of the marked ones, sorted, takes those two and names them as found.
        order("opSizeOrder")->trigger();
        const QString summary = downloadAll(false);
        QVERIFY2(summary.contains(QStringLiteral("Загружено 2 из 2")), qPrintable(summary));
        QCOMPARE(files(), (QStringList{numbered(3), numbered(10)}));
        QCOMPARE(readFile(QDir(dir->path()).filePath(numbered(3))), bodies[2]);
        QCOMPARE(readFile(QDir(dir->path()).filePath(numbered(10))), svc.sourceBody(9));
    }

    // Stop cancels the check under way: nothing of it goes out after the stop.
    void stopCancelsTheCheck()
    {
        makeWindow();
        // The second page waits, so the first page's pictures are checked meanwhile; the first
        // source's answer waits too, so the check is under way when Stop comes.
        TFakeResponse heldPage = TFakeResponse::own();
        heldPage.held = true;
        svc.setResponse("/yandsearch?p=1&*", heldPage);
        TFakeResponse heldSource = TFakeResponse::own();
        heldSource.held = true;
        svc.setResponse(svc.sourcePath(0), heldSource);
        qsizetype atStop = -1;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (atStop < 0 && !svc.requestsFor(svc.sourcePath(0)).isEmpty()) {
                atStop = svc.requests().size();
                fm->sbSearchClick(); // the stop button
            }
        });
        poll.start(5);
        search(15);
        poll.stop();
        QVERIFY(atStop > 0);
        QVERIFY(!fm->session().checking());
        svc.releaseHeld();
        // Time for the rest of the first page's sources at the check's pace, were it still going.
        QTest::qWait(500);
        for (qsizetype k = atStop; k < svc.requests().size(); ++k) {
            const QByteArray path = svc.requests()[k].path;
            QVERIFY2(!path.startsWith("/pictures/") && !path.startsWith("/i?id="), path.constData());
        }
    }
};

LUMORA_TEST_MAIN(TestCheckMarks)
#include "test_check_marks.moc"
