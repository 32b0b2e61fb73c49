/*
 * Drives the main form with synthetic clicks and keys against a local fake picture service, then
 * checks marks, drawn pixels, dialogs, saved files, clipboard and status texts. The service and
 * its HTTPS front start once, while the form, its settings and a scratch folder are made anew for
 * each test. A test fills the form with pictures directly instead of running a search, and arms
 * the answers to modal windows before the key or menu action that opens them. The armed handlers
 * run while that action is still in progress and carry what they saw back through captured
 * references. At the end of each test the cleanup checks that no armed answer was left unused.
 */
#include "DialogDriver.h"
#include "FakeOpener.h"
#include "FakeSearchService.h"
#include "TestCa.h"
#include "TestMain.h"
#include "TlsFront.h"
#include "Waits.h"
#include "WindowFixture.h"

#include "app/BulkDownload.h"
#include "app/unLumora.h"
#include "core/PictureCaption.h"
#include "platform/io/BmpFile.h"
#include "platform/io/SettingsFile.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/OpenAddress.h"
#include "platform/ui/StatusBar.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkCookie>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>
#include <tuple>

#include <sys/stat.h>

// Stands in for the desktop's file manager.
class TFolderCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls.append(url); }
};

// The service, the front and `config` serve the whole run; `fm` and `dir` are replaced for each
// test. A test that leaves something behind in the service or the environment would disturb the
// tests after it, so cleanup() and scope guards undo such changes.
class TestSelection : public QObject
{
    Q_OBJECT

    TFakeSearchService svc;
    std::unique_ptr<TTestCa> ca;
    std::unique_ptr<TTlsFront> front; // HTTPS before the service
    // Made by init() and destroyed by cleanup(). One test also replaces it halfway to imitate a
    // restart, so a reference into the form must not be kept across that.
    std::unique_ptr<TfmLumora> fm;
    TDialogDriver driver;
    std::unique_ptr<QTemporaryDir> dir;
    // XDG_CONFIG_HOME points here from initTestCase() on, so the folder has to last as long as the
    // test object and not just one test.
    QTemporaryDir config;
    QString picturesDir;

    // n pictures whose sources the fake service serves, as a finished run leaves them; the
    // first ones' sources from `sources` when given.
    void fill(int n, const QList<QByteArray> &sources = {})
    {
        for (int i = 0; i < n; ++i) {
            TPictureEntry entry;
            // The width tells the pictures apart: picture 0 is 40 wide, picture 1 is 41, picture 3
            // is 43, and the address list test counts on these sizes. The hue moves on by 37
            // degrees a picture and wraps at 360, so picture 10 has hue 10.
            entry.bitmap = fnSolidBitmap(QSize(40 + i, 30), QColor::fromHsv(i * 37 % 360, 200, 220));
            // Captions count from one while the list counts from zero, and the height goes in
            // before the width.
            entry.caption = fnPictureCaption(i + 1, entry.bitmap.height(), entry.bitmap.width());
            entry.thumbnail = svc.thumbnailUrl(TFakeSite::Yandex, i);
            // When `sources` is shorter than `n`, the pictures past its end fall back to the
            // service's own addresses.
            entry.source = i < sources.size() ? sources[i] : svc.sourceUrl(i);
            fm->session().pictures().push_back(entry);
        }
        // The pictures were put in the list behind the form's back, so the layout and the texts
        // are brought up to date by hand before a cell is chosen.
        fm->FormResize();
        fm->prSetTextAll();
        fm->dgPictures->setEnabled(true);
        fm->sbStatus->setPopupMenu(fm->pmToClipbard);
        // Going to the second cell first makes the step back to the first a real change of cell,
        // even when the grid already stands there. It needs at least two pictures to land on one
        // both times.
        fm->dgPictures->setCurrent(1, 0);
        fm->dgPictures->setCurrent(0, 0);
        fm->dgPictures->setFocus();
    }

    // Cells are numbered along the rows: with 4 columns, picture 6 is in column 2 of row 1. The
    // point is in viewport coordinates, as click() needs it.
    QPoint cellCentre(int i) const
    {
        const int cols = fm->dgPictures->colCount();
        const TRect r = fm->dgPictures->cellRect(i % cols, i / cols);
        return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    }

    void click(int i, Qt::KeyboardModifiers modifiers = {})
    {
        // The mouse event goes to the viewport, since that is the widget of a scroll area that
        // receives the mouse.
        QTest::mouseClick(fm->dgPictures->viewport(), Qt::LeftButton, modifiers, cellCentre(i));
    }

    // The index in the picture list that belongs to the grid's current cell, whatever is marked.
    int current() const { return fm->fnPictureAt(fm->dgPictures->col(), fm->dgPictures->row()); }

    // Answers the modal windows as they come, by name, until `action` says it is done.
    void onModals(const std::function<bool(QWidget *)> &action)
    {
        // One handleNext() answers one window, so the handler arms itself again for as long as
        // `action` returns false. `action` is copied into the handler because that runs after this
        // call has returned; what `action` itself holds by reference must still be alive then.
        driver.handleNext([this, action](QWidget *modal) {
            if (!action(modal))
                onModals(action);
        });
    }

    static void chooseFolder(QWidget *modal, const QString &folder, QString *startedIn)
    {
        // The casts and the look-up by name need Qt's own file dialog, whose name field is called
        // fileNameEdit; a native dialog would have no such child.
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        // Read before the new folder is typed in, so this is where the program opened the dialog.
        // Callers that don't care pass nullptr.
        if (startedIn)
            *startedIn = dialog->directory().absolutePath();
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(folder);
        // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
        // through the base still runs the file dialog's own version.
        static_cast<QDialog *>(dialog)->accept();
    }

    // The caption must match in full, with the & of a shortcut where the button has one, as in
    // "&Нет". When no button matches, the window is closed, so that a wrong caption ends in a
    // failed check and not in a modal loop that waits for good.
    static void pressButton(QWidget *modal, const QString &caption)
    {
        for (QAbstractButton *b : modal->findChildren<QAbstractButton *>())
            if (b->text() == caption) {
                b->click();
                // The click may have ended the dialog, so the search stops here and touches
                // neither the window nor its other buttons again.
                return;
            }
        modal->close();
    }

    // What the windows of one bulk download showed. A window that did not come leaves its fields
    // at their defaults, which the checks in the tests then catch.
    struct TBulkSeen {
        QString startedIn;
        bool progressShown = false;
        QString summary;
        QStringList summaryButtons;
    };

    // Runs the bulk download into `folder` through Ctrl+Shift+Enter; `whileRunning` is
    // called on the progress window, and the summary is closed with `summaryButton`.
    TBulkSeen downloadInto(const QString &folder, const std::function<void(QWidget *)> &whileRunning = {},
                           const QString &summaryButton = QStringLiteral("Закрыть"), bool viaMenu = false)
    {
        TBulkSeen seen;
        // The capture by reference relies on the windows being answered while the key click or the
        // menu action below is still running. By the time `seen` is returned the whole download,
        // summary included, is over.
        onModals([&](QWidget *modal) {
            if (modal->objectName() == QLatin1String("sdFolderDialog")) {
                // Returning false keeps the chain waiting: the folder dialog is followed by the
                // progress window, and that by the summary.
                chooseFolder(modal, folder, &seen.startedIn);
                return false;
            }
            if (modal->objectName() == QLatin1String("fmBulkDownload")) {
                seen.progressShown = true;
                // Held answers waited for this.
                svc.releaseHeld();
                if (whileRunning)
                    whileRunning(modal);
                return false;
            }
            // Told by its object name too, so that some other message box, such as an error, is
            // not taken for the summary.
            if (auto *box = qobject_cast<QMessageBox *>(modal);
                box && box->objectName() == QLatin1String("BulkSummary")) {
                seen.summary = box->text();
                // Text and buttons are gathered before the press, since the press closes the box.
                for (QAbstractButton *b : box->buttons())
                    seen.summaryButtons << b->text();
                pressButton(modal, summaryButton);
                return true;
            }
            // A window that is none of the three is closed and ends the chain. The test goes on
            // with a half-filled `seen` instead of hanging.
            modal->close();
            return true;
        });
        // Both ways in lead to the same windows, so the handlers armed above serve the menu item
        // as well as the shortcut.
        if (viaMenu)
            fnPart<QAction>(*fm, "opDownloadSelected")->trigger();
        else
            QTest::keyClick(fm->dgPictures, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
        return seen;
    }

    // A file that can't be opened gives a marker text and not an empty array, so that it can't
    // pass for a file that exists but is empty.
    static QByteArray readFile(const QString &name)
    {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    static QStringList filesIn(const QString &folder)
    {
        // Hidden files are listed too, so a temporary file left under a dot name makes a
        // comparison fail. Subfolders are left out, and the order is by name, which the expected
        // lists have to follow.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // The name expected for picture number `n`, counted from one: 2 gives кот_пёс_002.jpg. The
    // search text set in init() is кот/пёс, and its slash can't stand in a file name, so an
    // underscore is expected in its place.
    static QString numbered(int n) { return QStringLiteral("кот_пёс_%1.jpg").arg(n, 3, 10, QLatin1Char('0')); }

private slots:
    // The order matters: the front needs the authority's certificate and key as well as the port
    // the service got when it started. The environment is set here, before init() makes the first
    // form.
    void initTestCase()
    {
        QVERIFY(svc.start());
        ca = std::make_unique<TTestCa>();
        QVERIFY2(ca->valid(), qPrintable(ca->error()));
        front = std::make_unique<TTlsFront>(ca->certFile(), ca->keyFile(), svc.port());
        QVERIFY(front->start());
        // A bundle inherited from the caller's shell could otherwise compete with the test
        // authority named on the next line.
        qunsetenv("CURL_CA_BUNDLE");
        qputenv("SSL_CERT_FILE", ca->caFile().toLocal8Bit());
        // The desktop's pictures folder, as the user's folder settings name it.
        QVERIFY(config.isValid());
        picturesDir = config.filePath(QStringLiteral("Картинки"));
        QVERIFY(QDir().mkpath(picturesDir));
        QFile dirs(config.filePath(QStringLiteral("user-dirs.dirs")));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_PICTURES_DIR=\"" + picturesDir.toUtf8() + "\"\n");
        // Closed here so that the buffered line is on disk before anything reads the file.
        dirs.close();
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    }

    void init()
    {
        // A settings file left from before could bring back a last used folder, and tests that
        // expect the first dialog to open in the pictures folder would fail.
        prRemoveSettingsFile();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        fm = std::make_unique<TfmLumora>();
        fm->show();
        QVERIFY(QTest::qWaitForWindowExposed(fm.get()));
        // The slash is there on purpose: the bulk names must replace it, while the single save is
        // expected to propose the text unchanged.
        fm->cbKeys->setEditText(QStringLiteral("кот/пёс"));
        driver.clear();
    }

    void cleanup()
    {
        // Asked before disarm(), so that the answer still tells of the test's own handlers. The
        // check itself comes last, because a failing QVERIFY2 returns at once and would skip the
        // rest of the cleaning.
        const bool answered = driver.allAnswered();
        driver.disarm();
        svc.clearResponses();
        svc.clearRequests();
        // The form goes before the scratch folder its files are in, and the settings file is
        // removed only after the form is gone.
        fm.reset();
        dir.reset();
        prRemoveSettingsFile();
        QVERIFY2(answered, "a dialog to be answered never came");
    }

    // Follows one selection through its changes, each step starting from the marks the step before
    // left, so the steps can't be reordered.
    void ctrlShiftAndCtrlAMarkAndEscClearsFirst()
    {
        fill(10);
        QCOMPARE(fm->sbStatus->panelText(0), QStringLiteral("Всего картинок - 10"));
        click(2, Qt::ControlModifier);
        click(4, Qt::ControlModifier);
        QCOMPARE(fm->dgPictures->marks().places(), (std::vector<int>{2, 4}));
        // The clicked cell becomes current, as a plain click makes it.
        QCOMPARE(current(), 4);
        QCOMPARE(fm->sbStatus->panelText(1), QString::fromUtf8(svc.sourceUrl(4)));
        QCOMPARE(fm->sbStatus->panelText(0), QStringLiteral("Всего картинок - 10, выбрано - 2"));
        // The panel grows to show it whole.
        QVERIFY(fm->sbStatus->panelWidth(0) >=
                fm->sbStatus->fontMetrics().horizontalAdvance(fm->sbStatus->panelText(0)));

        // Shift marks from the current cell 4 to the clicked cell 6 and adds that range to what is
        // marked already, so 2 stays.
        click(6, Qt::ShiftModifier);
        QCOMPARE(fm->dgPictures->marks().places(), (std::vector<int>{2, 4, 5, 6}));
        QTest::keyClick(fm->dgPictures, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(fm->dgPictures->marks().places(), (std::vector<int>{2, 4, 5, 6, 7}));
        QCOMPARE(current(), 7);
        // Ctrl on a marked cell takes its mark away and leaves the others.
        click(4, Qt::ControlModifier);
        QCOMPARE(fm->dgPictures->marks().places(), (std::vector<int>{2, 5, 6, 7}));

        // A cell without a picture is never marked, not even by Ctrl+A.
        QTest::keyClick(fm->dgPictures, Qt::Key_A, Qt::ControlModifier);
        // Ten pictures give ten marks, even if the grid has more cells than that.
        QCOMPARE(fm->dgPictures->marks().count(), 10);
        QCOMPARE(fm->sbStatus->panelText(0), QStringLiteral("Всего картинок - 10, выбрано - 10"));

        // Esc clears the selection without the quit question; the next one asks.
        bool asked = false;
        QTest::keyClick(fm->dgPictures, Qt::Key_Escape);
        QVERIFY(fm->dgPictures->marks().empty());
        QCOMPARE(fm->sbStatus->panelText(0), QStringLiteral("Всего картинок - 10"));
        // With the longer text gone the panel is back at 140, and does not stay at the width it
        // grew to.
        QCOMPARE(fm->sbStatus->panelWidth(0), 140);
        // Armed only now, after the first Esc. Had that one asked the question too, no handler
        // would have been there for it.
        driver.handleNext([&](QWidget *modal) {
            asked = modal->objectName() == QLatin1String("Confirmation");
            pressButton(modal, QStringLiteral("&Нет"));
        });
        QTest::keyClick(fm->dgPictures, Qt::Key_Escape);
        QVERIFY(asked);
        QVERIFY(fm->isVisible());

        // A plain click or move starts afresh.
        click(1, Qt::ControlModifier);
        // Cell 1 is current after the Ctrl click, so Shift on cell 3 marks 1, 2 and 3.
        click(3, Qt::ShiftModifier);
        QCOMPARE(fm->dgPictures->marks().count(), 3);
        click(5);
        QVERIFY(fm->dgPictures->marks().empty());
        click(1, Qt::ControlModifier);
        QTest::keyClick(fm->dgPictures, Qt::Key_Down);
        QVERIFY(fm->dgPictures->marks().empty());
    }

    void aRunClearsTheSelection()
    {
        fill(6);
        QTest::keyClick(fm->dgPictures, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(fm->dgPictures->marks().count(), 6);
        // The list is emptied by hand in place of a real run; laying the grid out again must then
        // drop marks that point at pictures no longer there.
        fm->session().pictures().clear();
        fm->FormResize();
        QVERIFY(fm->dgPictures->marks().empty());
        // With no pictures at all Ctrl+A has nothing to mark and must leave the selection empty.
        QTest::keyClick(fm->dgPictures, Qt::Key_A, Qt::ControlModifier);
        QVERIFY(fm->dgPictures->marks().empty());
    }

    void markedCellsDrawnWithFrameAndTint()
    {
        fill(4);
        fm->dgPictures->setCurrent(2, 0);
        click(1, Qt::ControlModifier);
        // The Ctrl click made cell 1 current, so the current cell is moved away before the picture
        // is taken; its red frame would otherwise mix with the frame of the mark. setCurrent()
        // moves without clearing the marks, unlike a plain click.
        fm->dgPictures->setCurrent(3, 0);
        QVERIFY(fnWaitForPaint(fm->dgPictures->viewport()));
        const QImage shot = fm->dgPictures->viewport()->grab().toImage();
        // Reads the pixel `dx`, `dy` from the top left corner of a cell in the first row. The
        // cells used here, 0 to 3, must fit in that row.
        const auto at = [&](int i, int dx, int dy) {
            const TRect r = fm->dgPictures->cellRect(i, 0);
            return QColor(shot.pixel(r.Left + dx, r.Top + dy));
        };
        // Marked: a dark outer and a white inner line, and the empty part of the cell tinted.
        QCOMPARE(at(1, 2, 20), QColor(20, 60, 150));
        QCOMPARE(at(1, 4, 20), QColor(Qt::white));
        // At 6, 6 the point is inside both lines but still outside the thumbnail, so it shows the
        // cell's own background.
        const QColor tint = at(1, 6, 6);
        const QColor plain = at(0, 6, 6);
        // A mere difference from the plain cell is not enough: the tint has to lean clearly to
        // blue, by more than 30 over red.
        QVERIFY2(tint != plain && tint.blue() > tint.red() + 30, qPrintable(tint.name()));
        // The current cell keeps its own red dotted frame, marked or not.
        QCOMPARE(at(3, 0, 0), QColor(255, 0, 0));
        // Cell 0 is neither marked nor current, so the dark line must be missing there.
        QVERIFY(at(0, 2, 20) != QColor(20, 60, 150));
    }

    void singlePictureCommandsIgnoreTheSelection()
    {
        fill(6);
        QTest::keyClick(fm->dgPictures, Qt::Key_A, Qt::ControlModifier);
        // Moved by the program and not by a click, so all six marks stay while picture 3 becomes
        // current.
        fm->dgPictures->setCurrent(3, 0);
        QVERIFY(fm->dgPictures->marks().count() == 6);
        const int cur = current();
        // Enter saves the current thumbnail, Ctrl+Enter downloads the current source.
        const QString bmp = dir->filePath(QStringLiteral("one.bmp"));
        const QString src = dir->filePath(QStringLiteral("one.jpg"));
        // The first round presses Enter alone and gives one.bmp, the second presses it with Ctrl
        // and gives one.jpg.
        for (const auto &[name, modifiers] :
             {std::pair{bmp, Qt::KeyboardModifiers{}}, std::pair{src, Qt::KeyboardModifiers{Qt::ControlModifier}}}) {
            // The answer has to be armed before the key press, because the dialog runs its own
            // event loop inside that press.
            driver.handleNext([name](QWidget *modal) {
                modal->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name);
                static_cast<QDialog *>(modal)->accept();
            });
            QTest::keyClick(fm->dgPictures, Qt::Key_Return, modifiers);
            // The download of a source goes on after the dialog has closed, so its file may be
            // read only once the form is idle again.
            QVERIFY(fnWaitFor([&] { return !fm->runState().busy(); }, 20000));
        }
        QCOMPARE(readFile(bmp), fnBmpBytes(fm->lsPictures()[size_t(cur)].bitmap));
        QCOMPARE(readFile(src), svc.sourceBody(cur));
        // The single copy item copies the current address only.
        fm->opURLToClipboard->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8(svc.sourceUrl(cur)));
        QCOMPARE(fm->dgPictures->marks().count(), 6);
        // Two files and no more: with six pictures marked, neither command may have saved the
        // others.
        QCOMPARE(filesIn(dir->path()), (QStringList{QStringLiteral("one.bmp"), QStringLiteral("one.jpg")}));
    }

    void allSelectedSourcesDownloadByteForByte()
    {
        fill(20);
        QTest::keyClick(fm->dgPictures, Qt::Key_A, Qt::ControlModifier);
        const QString folder = dir->filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(folder));
        // However fast the machine, the progress window comes before the files are done.
        TFakeResponse held = TFakeResponse::own();
        held.held = true;
        // The pattern covers every source under /pictures/. downloadInto() lets the held answers
        // go once it sees the progress window.
        svc.setResponse("/pictures/*", held);
        const TBulkSeen seen = downloadInto(folder);
        QVERIFY(driver.allAnswered());
        // The first folder dialog opens in the desktop's pictures folder.
        QCOMPARE(seen.startedIn, picturesDir);
        QVERIFY(seen.progressShown);
        QStringList expected;
        for (int n = 1; n <= 20; ++n)
            expected << numbered(n);
        // Sorted to match the listing, which comes back ordered by name.
        expected.sort();
        QCOMPARE(filesIn(folder), expected);
        // File numbers count from one and sources from zero, so file 020 holds source 19.
        for (int n = 1; n <= 20; ++n)
            QCOMPARE(readFile(QDir(folder).filePath(numbered(n))), svc.sourceBody(n - 1));
        QVERIFY2(seen.summary.startsWith(QStringLiteral("Загружено 20 из 20 в ")), qPrintable(seen.summary));
        QVERIFY(seen.summaryButtons.contains(QStringLiteral("Открыть папку")));
        QCOMPARE(fm->sbStatus->message(), QStringLiteral("Сохранено: 20 файлов в ") + folder);
        // The message about the saved files does not overwrite the panel's text: the address of
        // the current picture is still there.
        QCOMPARE(fm->sbStatus->panelText(1), QString::fromUtf8(svc.sourceUrl(0)));
        QCOMPARE(fm->fnSaveFolder(), folder);

        // Again into the same folder: all of them are there already.
        svc.clearRequests();
        // xdg-open stands in for the desktop's file manager.
        TFakeOpener opener;
        const TBulkSeen again = downloadInto(folder, {}, QStringLiteral("Открыть папку"));
        QCOMPARE(again.startedIn, folder);
        QVERIFY2(again.summary.contains(QStringLiteral("Уже были загружены в эту папку: 20.")),
                 qPrintable(again.summary));
        QVERIFY(svc.requestsFor("/pictures/").isEmpty());
        QCOMPARE(filesIn(folder).size(), 20);
        // The opener runs as a separate process, so its call is waited for and not expected at
        // once.
        QTRY_COMPARE(opener.calls().size(), 1);
        // The folder is handed over as one argument, a file address in its fully encoded form.
        const QString asArgument = QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded);
        QCOMPARE(opener.calls()[0], QStringList{asArgument});
        // The address panel's menu opens the folder of the last file.
        QVERIFY(fnPart<QAction>(*fm, "opOpenFolder")->isVisible());
        fnPart<QAction>(*fm, "opOpenFolder")->trigger();
        QTRY_COMPARE(opener.calls().size(), 2);
        QCOMPARE(opener.calls()[1], QStringList{asArgument});
        // An error box would come only after the opener has ended. So the end is waited for and
        // the pending events are run before the check that no window is up.
        QTRY_COMPARE(fnOpeningAddresses(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void aFolderThatCannotBeOpenedIsTold_data()
    {
        // Four rows: the opener is either absent or fails, and the folder is opened either from
        // the summary or from the address panel's menu.
        QTest::addColumn<bool>("missing");
        QTest::addColumn<bool>("fromSummary");
        QTest::newRow("summary, no xdg-open") << true << true;
        QTest::newRow("summary, xdg-open fails") << false << true;
        QTest::newRow("menu, no xdg-open") << true << false;
        QTest::newRow("menu, xdg-open fails") << false << false;
    }

    void aFolderThatCannotBeOpenedIsTold()
    {
        QFETCH(bool, missing);
        QFETCH(bool, fromSummary);
        fill(2);
        QTest::keyClick(fm->dgPictures, Qt::Key_A, Qt::ControlModifier);
        const QString folder = dir->filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(folder));
        TFakeOpener opener(3, missing);
        // In the menu rows the summary is just closed, so that the one attempt to open the folder
        // is the menu's.
        downloadInto(folder, {}, fromSummary ? QStringLiteral("Открыть папку") : QStringLiteral("Закрыть"));
        QCOMPARE(filesIn(folder).size(), 2);
        if (!fromSummary)
            fnPart<QAction>(*fm, "opOpenFolder")->trigger();
        // The box comes up after the opening has ended and not inside the click, so the test waits
        // for it here instead of arming the driver.
        QTRY_COMPARE(fnOpeningAddresses(), 0);
        QTRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // An absent opener leaves no call on record; a failing one was started once and no second
        // time.
        QCOMPARE(opener.calls().size(), missing ? 0 : 1);
        QVERIFY2(box->text().startsWith(QStringLiteral("Не удалось открыть папку: ") + folder + QLatin1Char('\n')),
                 qPrintable(box->text()));
        QVERIFY2(box->text().contains(QStringLiteral("xdg-utils")), qPrintable(box->text()));
        // Plain text, so that a folder whose name looks like markup is shown as it is.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QTest::keyClick(box, Qt::Key_Escape);
        QTRY_COMPARE(QApplication::activeModalWidget(), nullptr);
    }

    // The settings' name template names the files, a record goes beside each, and what the
    // archive holds whole is not asked for again, whatever the folder.
    void aDownloadOfManyKeepsTheTemplateTheRecordsAndTheArchive()
    {
        const QString options = QStringLiteral("Options");
        // {n:02} pads the number to two digits, so the second picture becomes <id>-02.jpg, where
        // <id> is that of the current site.
        fm->settingsFile().writeStrings(options,
                                        {{QStringLiteral("Template"), QStringLiteral("{service}-{n:02}.{ext}")},
                                         {QStringLiteral("Sidecars"), QStringLiteral("json")}});
        // A failing check returns from the test early, and the guard puts the two options back on
        // that way out too.
        const auto restore = qScopeGuard([&] {
            fm->settingsFile().writeStrings(
                options, {{QStringLiteral("Template"), QString()}, {QStringLiteral("Sidecars"), QString()}});
        });
        fill(3);
        QTest::keyClick(fm->dgPictures, Qt::Key_A, Qt::ControlModifier);
        const QString first = dir->filePath(QStringLiteral("first"));
        const QString second = dir->filePath(QStringLiteral("second"));
        QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
        const TBulkSeen seen = downloadInto(first);
        QVERIFY2(seen.summary.startsWith(QStringLiteral("Загружено 3 из 3 в ")), qPrintable(seen.summary));
        const QString id = fm->fnCurrentSite().id();
        QStringList expected;
        // Each number gives two names, the picture and its record, which adds .json to the full
        // picture name, as in <id>-02.jpg.json.
        for (int n = 1; n <= 3; ++n)
            expected << QStringLiteral("%1-%2.jpg").arg(id).arg(n, 2, 10, QLatin1Char('0'))
                     << QStringLiteral("%1-%2.jpg.json").arg(id).arg(n, 2, 10, QLatin1Char('0'));
        expected.sort();
        QCOMPARE(filesIn(first), expected);
        QCOMPARE(readFile(QDir(first).filePath(id + QStringLiteral("-02.jpg"))), svc.sourceBody(1));
        const QJsonObject record =
            QJsonDocument::fromJson(readFile(QDir(first).filePath(id + QStringLiteral("-02.jpg.json")))).object();
        QCOMPARE(record.value(QStringLiteral("url")).toString().toUtf8(), svc.sourceUrl(1));
        // The record counts as the file name does: file 02 says 2, though its source has index 1.
        QCOMPARE(record.value(QStringLiteral("n")).toInt(), 2);
        QVERIFY(!record.value(QStringLiteral("date")).toString().isEmpty());

        svc.clearRequests();
        // The second folder is empty, so only the archive can tell that the pictures were
        // downloaded before.
        const TBulkSeen again = downloadInto(second);
        QVERIFY2(again.summary.contains(QStringLiteral("Уже скачаны раньше (архив загрузок): 3.")),
                 qPrintable(again.summary));
        QVERIFY(svc.requestsFor("/pictures/").isEmpty());
        // Neither pictures nor records may appear for what was skipped.
        QVERIFY(filesIn(second).isEmpty());
    }

    void withNothingMarkedTheCurrentOneDownloadsAndTakenNamesGetANumber()
    {
        fill(5);
        // Picture 2 has the number 3, and that is the name taken just below by a file of the
        // user's.
        fm->dgPictures->setCurrent(2, 0);
        const QString folder = dir->path();
        QFile taken(QDir(folder).filePath(numbered(3)));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("mine");
        taken.close();
        downloadInto(folder, {}, QStringLiteral("Закрыть"), true);
        // In the listing the name with (2) comes first, because a space sorts before a dot.
        QCOMPARE(filesIn(folder), (QStringList{QStringLiteral("кот_пёс_003 (2).jpg"), numbered(3)}));
        QCOMPARE(readFile(QDir(folder).filePath(numbered(3))), QByteArray("mine"));
        QCOMPARE(readFile(QDir(folder).filePath(QStringLiteral("кот_пёс_003 (2).jpg"))), svc.sourceBody(2));
        // For a single file the message gives its full path, where several files get a count and
        // the folder.
        QCOMPARE(fm->sbStatus->message(),
                 QStringLiteral("Сохранено: ") + QDir(folder).filePath(QStringLiteral("кот_пёс_003 (2).jpg")));
    }

    // A record left from an earlier download without its picture keeps the name from a
    // picture it does not describe.
    void aRecordLeftInTheFolderKeepsItsPicturesName()
    {
        fill(3);
        QTest::keyClick(fm->dgPictures, Qt::Key_A, Qt::ControlModifier);
        const QString folder = dir->path();
        // The record's name is that of the picture with .json added, here кот_пёс_002.jpg.json,
        // while кот_пёс_002.jpg itself does not exist.
        const QString record = numbered(2) + QStringLiteral(".json");
        QFile left(QDir(folder).filePath(record));
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.write("{}");
        left.close();
        downloadInto(folder);
        // Only the second name moves aside to (2); the first and the third pictures keep theirs,
        // and the old record stays.
        QCOMPARE(filesIn(folder),
                 (QStringList{numbered(1), QStringLiteral("кот_пёс_002 (2).jpg"), record, numbered(3)}));
        QCOMPARE(readFile(QDir(folder).filePath(QStringLiteral("кот_пёс_002 (2).jpg"))), svc.sourceBody(1));
    }

    void aFailingSourceIsListedWithItsReasonAndTheRestArrive()
    {
        fill(8);
        QTest::keyClick(fm->dgPictures, Qt::Key_A, Qt::ControlModifier);
        // Source 2 is refused with a status and source 5 breaks off in the middle of its body.
        // Counted from one they are pictures 3 and 6, the two numbers missing below.
        svc.setResponse(svc.sourcePath(2), TFakeResponse::error(404));
        TFakeResponse cut = TFakeResponse::own();
        cut.breakAfter = 50;
        svc.setResponse(svc.sourcePath(5), cut);
        const TBulkSeen seen = downloadInto(dir->path());
        QStringList expected;
        for (int n : {1, 2, 4, 5, 7, 8})
            expected << numbered(n);
        QCOMPARE(filesIn(dir->path()), expected);
        for (int n : {1, 2, 4, 5, 7, 8})
            QCOMPARE(readFile(QDir(dir->path()).filePath(numbered(n))), svc.sourceBody(n - 1));
        QVERIFY2(seen.summary.contains(QStringLiteral("Загружено 6 из 8")), qPrintable(seen.summary));
        // The summary lists a failure under its picture number, not under its place among the
        // failures: the first one is "3.", the second "6.".
        QVERIFY2(seen.summary.contains(QStringLiteral("3. ") + QString::fromUtf8(svc.sourceUrl(2)) +
                                       QStringLiteral(" — ответ HTTP 404")),
                 qPrintable(seen.summary));
        QVERIFY2(seen.summary.contains(QStringLiteral("6. ") + QString::fromUtf8(svc.sourceUrl(5)) +
                                       QStringLiteral(" — соединение прервано")),
                 qPrintable(seen.summary));
    }

    void aCancelHalfwayLeavesOnlyWholeFiles_data()
    {
        // The same cancel by two ways, the progress window's button and the Esc key.
        QTest::addColumn<bool>("byEsc");
        QTest::newRow("Отмена") << false;
        QTest::newRow("Esc") << true;
    }

    void aCancelHalfwayLeavesOnlyWholeFiles()
    {
        QFETCH(bool, byEsc);
        fill(20);
        QTest::keyClick(fm->dgPictures, Qt::Key_A, Qt::ControlModifier);
        // The second half never answers; the first arrives.
        for (int i = 10; i < 20; ++i) {
            TFakeResponse silent = TFakeResponse::own();
            silent.silent = true;
            svc.setResponse(svc.sourcePath(i), silent);
        }
        // One more that arrives slowly, cut off by the cancel halfway through its body.
        TFakeResponse drip = TFakeResponse::own();
        drip.dripMs = 5;
        svc.setResponse(svc.sourcePath(9), drip);
        QString filesShown;
        const TBulkSeen seen = downloadInto(dir->path(), [&](QWidget *progress) {
            auto *files = progress->findChild<QLabel *>(QStringLiteral("lbFiles"));
            // Cancelling waits until sources 0 to 8 have arrived and source 9 has been asked for,
            // so the cancel falls while that one is under way. The waits are not checked here; if
            // the ninth file did not come, the label text compared after the run shows it.
            fnWaitFor([&] { return files->text() == QStringLiteral("Файлы: 9 из 20"); }, 20000);
            fnWaitFor([&] { return svc.requestsFor(svc.sourcePath(9)).size() == 1; }, 20000);
            filesShown = files->text();
            if (byEsc)
                QTest::keyClick(progress, Qt::Key_Escape);
            else
                pressButton(progress, QStringLiteral("Отмена"));
        });
        QCOMPARE(filesShown, QStringLiteral("Файлы: 9 из 20"));
        QStringList expected;
        for (int n = 1; n <= 9; ++n)
            expected << numbered(n);
        // Number 10 was cut off in its body and must leave nothing, not even a hidden part file.
        QCOMPARE(filesIn(dir->path()), expected);
        for (int n = 1; n <= 9; ++n)
            QCOMPARE(readFile(QDir(dir->path()).filePath(numbered(n))), svc.sourceBody(n - 1));
        QVERIFY2(seen.summary.contains(QStringLiteral("Загрузка отменена.")), qPrintable(seen.summary));
        QVERIFY2(seen.summary.startsWith(QStringLiteral("Загружено 9 из 20")), qPrintable(seen.summary));
        // Those that waited for a connection never go out.
        const int asked = svc.requestCount();
        prPumpFor(200);
        QCOMPARE(svc.requestCount(), asked);
    }

    void selectedThumbnailsSavedAsPng()
    {
        fill(6);
        click(1, Qt::ControlModifier);
        click(4, Qt::ControlModifier);
        // One window is all that is expected here, the folder dialog, so the first answer ends the
        // chain.
        onModals([&](QWidget *modal) {
            chooseFolder(modal, dir->path(), nullptr);
            return true;
        });
        fnPart<QAction>(*fm, "opSaveSelected")->trigger();
        QCOMPARE(filesIn(dir->path()),
                 (QStringList{QStringLiteral("кот_пёс_002.png"), QStringLiteral("кот_пёс_005.png")}));
        // Indexes 1 and 4 give the file numbers 002 and 005.
        for (int i : {1, 4}) {
            QImage read;
            QVERIFY(read.load(
                QDir(dir->path()).filePath(QStringLiteral("кот_пёс_%1.png").arg(i + 1, 3, 10, QLatin1Char('0'))),
                "png"));
            // The PNG reader picks its own pixel format, so the picture is brought to the
            // thumbnail's format before the two are compared.
            QCOMPARE(read.convertToFormat(QImage::Format_RGB888), fm->lsPictures()[size_t(i)].bitmap);
        }
        // The thumbnails are saved from the bitmaps in memory, so the service must see no request
        // at all.
        QVERIFY(svc.requests().isEmpty());
        QCOMPARE(fm->sbStatus->message(), QStringLiteral("Сохранено: 2 файла в ") + dir->path());
    }

    void addressesCopiedAndListed()
    {
        fill(5);
        // Marked in the order 3, 1 on purpose: the copied addresses must come in the order of the
        // grid, 1 before 3.
        click(3, Qt::ControlModifier);
        click(1, Qt::ControlModifier);
        fnPart<QAction>(*fm, "opCopySelected")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8(svc.sourceUrl(1) + "\n" + svc.sourceUrl(3)));
        const QString name = dir->filePath(QStringLiteral("list.csv"));
        driver.handleNext([name](QWidget *modal) {
            modal->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name);
            static_cast<QDialog *>(modal)->accept();
        });
        fnPart<QAction>(*fm, "opSaveAddressList")->trigger();
        const QByteArray header = QStringLiteral("Номер,Адрес миниатюры,Адрес исходной картинки,Ширина,Высота,"
                                                 "Размер исходной картинки\r\n")
                                      .toUtf8();
        // Picture 1 gives the row with number 2, width 41 and height 30, picture 3 the one with 4,
        // 43 and 30. The last field is empty, and rows end in CR LF as the header does.
        QCOMPARE(readFile(name), header + "2," + svc.thumbnailUrl(TFakeSite::Yandex, 1) + "," + svc.sourceUrl(1) +
                                     ",41,30,\r\n4," + svc.thumbnailUrl(TFakeSite::Yandex, 3) + "," + svc.sourceUrl(3) +
                                     ",43,30,\r\n");
    }

    void singleSaveWritesTheFormatItsNameAsks_data()
    {
        // `name` is what is typed into the dialog, `written` the file expected on disk, `format`
        // the image format its bytes must have. They differ in one row, where a name without an
        // extension gets .bmp.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("bmp") << "x.bmp"
                             << "x.bmp" << QByteArray("bmp");
        QTest::newRow("no extension") << "x"
                                      << "x.bmp" << QByteArray("bmp");
        QTest::newRow("png") << "x.png"
                             << "x.png" << QByteArray("png");
        QTest::newRow("jpg") << "x.jpg"
                             << "x.jpg" << QByteArray("jpeg");
        QTest::newRow("jpeg") << "x.jpeg"
                              << "x.jpeg" << QByteArray("jpeg");
        QTest::newRow("tif") << "x.tif"
                             << "x.tif" << QByteArray("tiff");
        QTest::newRow("gif") << "x.gif"
                             << "x.gif" << QByteArray("gif");
    }

    void singleSaveWritesTheFormatItsNameAsks()
    {
        QFETCH(QString, name);
        QFETCH(QString, written);
        QFETCH(QByteArray, format);
        fill(3);
        fm->dgPictures->setCurrent(1, 0);
        // A reference into the form's own list, good only until fm.reset() below; everything that
        // uses it has to come before that.
        const QImage &picture = fm->lsPictures()[1].bitmap;
        QString startedIn;
        QString proposed;
        driver.handleNext([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            startedIn = dialog->directory().absolutePath();
            // Read before the test's own name replaces it. The proposal is the search text as
            // typed, slash included.
            proposed = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(dir->filePath(name));
            static_cast<QDialog *>(dialog)->accept();
        });
        QTest::keyClick(fm->dgPictures, Qt::Key_Return);
        QCOMPARE(startedIn, picturesDir);
        QCOMPARE(proposed, QStringLiteral("кот/пёс"));
        const QByteArray bytes = readFile(dir->filePath(written));
        // A BMP is compared byte for byte with the program's own encoder. The other formats are
        // decoded again and judged by their pixels.
        if (format == "bmp") {
            QCOMPARE(bytes, fnBmpBytes(picture));
        } else {
            QImage read;
            QVERIFY(read.loadFromData(bytes, format.constData()));
            QCOMPARE(read.size(), picture.size());
            // The solid thumbnail survives even JPEG unchanged but for rounding.
            const QColor want = picture.pixelColor(0, 0), got = read.pixelColor(read.width() / 2, read.height() / 2);
            QVERIFY(std::abs(want.red() - got.red()) <= 3 && std::abs(want.green() - got.green()) <= 3 &&
                    std::abs(want.blue() - got.blue()) <= 3);
            // JPEG loses a little, so the tolerance of 3 per channel above is all that is asked of
            // it. The others must give back the exact pixels; GIF can, since the picture has a
            // single colour.
            if (format != "jpeg")
                QCOMPARE(read.convertToFormat(QImage::Format_RGB888), picture);
        }
        QCOMPARE(fm->sbStatus->message(), QStringLiteral("Сохранено: ") + dir->filePath(written));

        // The next dialog opens where this one ended, also after a restart.
        fm->prWriteSettings();
        fm.reset();
        fm = std::make_unique<TfmLumora>();
        fm->show();
        QVERIFY(QTest::qWaitForWindowExposed(fm.get()));
        fill(3);
        driver.handleNext([&](QWidget *modal) {
            startedIn = qobject_cast<QFileDialog *>(modal)->directory().absolutePath();
            // Closed without saving: only the folder the dialog opens in matters here.
            modal->close();
        });
        QTest::keyClick(fm->dgPictures, Qt::Key_Return);
        QCOMPARE(startedIn, dir->path());
    }

    // With a web profile's transport every source arrives byte for byte however many
    // redirects stand before it, as the single download brings it; an answer refused is
    // listed with its reason and leaves nothing behind.
    void sourcesBehindRedirectsArriveWholeAndRefusedOnesAreListed()
    {
        const QByteArray plain = "http://" + svc.host("src.localhost");
        // The same host name as `plain` but through the TLS front, so a redirect between the two
        // changes the scheme and not the site.
        const QByteArray secure = "https://src.localhost:" + QByteArray::number(front->port());
        // /<name>/<k>: k redirects before `target`.
        const auto hops = [&](const QByteArray &name, int count, const QByteArray &target) {
            // Builds the chain from its far end: for "two" and 2 hops, /two/2 leads to /two/1 and
            // that to `target`, and the address returned is the one ending in /two/2.
            for (int k = count; k >= 1; --k)
                svc.setResponse(
                    "/" + name + "/" + QByteArray::number(k),
                    TFakeResponse::redirect(k == 1 ? target : "/" + name + "/" + QByteArray::number(k - 1)));
            return plain + "/" + name + "/" + QByteArray::number(count);
        };
        // Declares 5000 bytes but carries at most 100, so the body ends before its declared
        // length.
        TFakeResponse shortBody;
        shortBody.raw =
            "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 5000\r\n\r\n" + svc.sourceBody(0).left(100);
        // The reverse case: 100 bytes declared and a whole source body sent.
        TFakeResponse longBody;
        longBody.raw = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 100\r\n\r\n" + svc.sourceBody(0);
        svc.setResponse("/empty", TFakeResponse::ok("", "image/jpeg"));
        svc.setResponse("/short", shortBody);
        svc.setResponse("/long", longBody);
        svc.setResponse("/down", TFakeResponse::redirect(svc.sourceUrl(7), 301));
        const QByteArray away = "http://" + svc.host("elsewhere.localhost") + svc.sourcePath(6);
        const QString refused = QStringLiteral("перенаправление отклонено: ");
        // One row for each picture, in order, so row i appears as number i + 1 in file names and
        // in the summary. Five redirects still arrive and six are refused; going from HTTP to
        // HTTPS is accepted, while the way back and a change of site are not.
        const struct {
            QByteArray address;
            int source; // the body it must bring; -1: it fails with `reason`
            QString reason;
        } rows[] = {
            {svc.sourceUrl(0), 0, {}},
            {hops("one", 1, svc.sourceUrl(1)), 1, {}},
            {hops("two", 2, svc.sourceUrl(2)), 2, {}},
            {hops("five", 5, svc.sourceUrl(3)), 3, {}},
            {hops("up", 1, secure + svc.sourcePath(4)), 4, {}},
            {hops("six", 6, svc.sourceUrl(5)), -1, refused + QStringLiteral("слишком много перенаправлений")},
            {hops("away", 1, away), -1, refused + QStringLiteral("на другой сайт (") + QString::fromUtf8(away) + u')'},
            {secure + "/down", -1,
             refused + QStringLiteral("с HTTPS на HTTP (") + QString::fromUtf8(svc.sourceUrl(7)) + u')'},
            {plain + "/empty", -1, QStringLiteral("пустой ответ сервера")},
            {hops("toempty", 2, plain + "/empty"), -1, QStringLiteral("пустой ответ сервера")},
            {plain + "/short", -1, QStringLiteral("соединение прервано")},
            {plain + "/long", -1, QStringLiteral("длина ответа не совпадает с заявленной")},
        };
        QList<QByteArray> sources;
        for (const auto &row : rows)
            sources << row.address;
        fill(int(sources.size()), sources);
        // As a search with a web profile leaves the client: its transport, the page's Referer
        // and the cookies the pages set.
        THttpPolicy web;
        web.web = true;
        web.referer = "https://web.localhost/results?q=cat";
        fm->session().setPolicy(web);
        QNetworkCookie cookie("session", "abc");
        cookie.setDomain(QStringLiteral("src.localhost"));
        cookie.setPath(QStringLiteral("/"));
        fm->IdHTTP.addCookie(cookie);
        QTest::keyClick(fm->dgPictures, Qt::Key_A, Qt::ControlModifier);

        const TBulkSeen seen = downloadInto(dir->path());

        // No sorting needed: the rows are walked in order and the padded numbers already sort that
        // way.
        QStringList expected;
        for (int i = 0; i < int(std::size(rows)); ++i)
            if (rows[i].source >= 0)
                expected << numbered(i + 1);
        // Nothing else: no file of a refused answer, no hidden one of a body under way.
        QCOMPARE(filesIn(dir->path()), expected);
        // Address and reason go into the text in one arg() call, so that a percent sign in the
        // address can't be taken for a place to fill.
        for (int i = 0; i < int(std::size(rows)); ++i) {
            if (rows[i].source >= 0)
                QCOMPARE(readFile(QDir(dir->path()).filePath(numbered(i + 1))), svc.sourceBody(rows[i].source));
            else
                QVERIFY2(seen.summary.contains(QStringLiteral("%1. %2 — %3")
                                                   .arg(i + 1)
                                                   .arg(QString::fromUtf8(rows[i].address), rows[i].reason)),
                         qPrintable(seen.summary));
        }
        QVERIFY2(
            seen.summary.startsWith(QStringLiteral("Загружено %1 из %2 в ").arg(expected.size()).arg(std::size(rows))),
            qPrintable(seen.summary));

        // The requests of one of them, hop by hop, are those its single download sends.
        const auto requestsOf = [&](int row) {
            // Collects the requests of the two-hop chain: both /two/ steps and the source they end
            // at. The prefix is fixed, so this fits row 2 only.
            QList<TFakeRequest> hop;
            for (const TFakeRequest &r : svc.requests())
                if (r.path.startsWith("/two/") || r.path == svc.sourcePath(rows[row].source))
                    hop << r;
            return hop;
        };
        // Copied before the service's record is cleared for the single download that follows.
        const QList<TFakeRequest> bulk = requestsOf(2);
        svc.clearRequests();
        const int columns = fm->dgPictures->colCount();
        // Picture 2 is turned into column and row by the same rule as in cellCentre(), as the
        // window may be too narrow to hold it in the first row.
        fm->dgPictures->setCurrent(2 % columns, 2 / columns);
        const QString single = dir->filePath(QStringLiteral("single.jpg"));
        driver.handleNext([single](QWidget *modal) {
            modal->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(single);
            static_cast<QDialog *>(modal)->accept();
        });
        QTest::keyClick(fm->dgPictures, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(fnWaitFor([&] { return !fm->runState().busy(); }, 20000));
        QCOMPARE(readFile(single), svc.sourceBody(2));
        const QList<TFakeRequest> alone = requestsOf(2);
        // Two redirects and the picture itself make three requests, and both ways of downloading
        // must send exactly that many.
        QCOMPARE(bulk.size(), 3);
        QCOMPARE(alone.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(bulk[i].line, alone[i].line);
            QCOMPARE(bulk[i].headers, alone[i].headers);
        }
        // Checked on the last request, so both headers have come through the two redirects before
        // it.
        QCOMPARE(bulk[2].header("Referer"), QByteArray("https://web.localhost/results?q=cat"));
        QCOMPARE(bulk[2].header("Cookie"), QByteArray("session=abc"));
    }

    // Every file the program saves gets the mode a new file gets under the user's umask.
    void everySavedFileGetsTheModeTheUmaskGives_data()
    {
        // The values are octal: 022 should give files of mode 0644 and 027 files of 0640.
        QTest::addColumn<int>("umask");
        QTest::newRow("022") << 022;
        QTest::newRow("027") << 027;
    }
    void everySavedFileGetsTheModeTheUmaskGives()
    {
        QFETCH(int, umask);
        // The umask belongs to the whole process, so the guard restores it even when a check fails
        // and returns early; later tests would otherwise run under this one.
        const mode_t before = ::umask(mode_t(umask));
        const auto restore = qScopeGuard([before] { ::umask(before); });
        fill(3);
        // Only arms the answer for the next dialog. Each call must be followed by the action that
        // opens that dialog before saveAs() is called again.
        const auto saveAs = [&](const QString &name) {
            driver.handleNext([name](QWidget *modal) {
                modal->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name);
                static_cast<QDialog *>(modal)->accept();
            });
        };
        saveAs(dir->filePath(QStringLiteral("picture.png")));
        QTest::keyClick(fm->dgPictures, Qt::Key_Return);
        saveAs(dir->filePath(QStringLiteral("source.jpg")));
        QTest::keyClick(fm->dgPictures, Qt::Key_Return, Qt::ControlModifier);
        // The source is still being downloaded after its dialog has closed, and the next command
        // waits until the form is idle.
        QVERIFY(fnWaitFor([&] { return !fm->runState().busy(); }, 20000));
        saveAs(dir->filePath(QStringLiteral("list.csv")));
        fnPart<QAction>(*fm, "opSaveAddressList")->trigger();
        // Marks are needed only from here on: the three saves above work without a selection.
        QTest::keyClick(fm->dgPictures, Qt::Key_A, Qt::ControlModifier);
        const QString thumbnails = dir->filePath(QStringLiteral("thumbnails"));
        const QString bulk = dir->filePath(QStringLiteral("bulk"));
        QVERIFY(QDir().mkpath(thumbnails) && QDir().mkpath(bulk));
        onModals([&](QWidget *modal) {
            chooseFolder(modal, thumbnails, nullptr);
            return true;
        });
        fnPart<QAction>(*fm, "opSaveSelected")->trigger();
        downloadInto(bulk);
        QVERIFY(driver.allAnswered());

        QStringList files{dir->filePath(QStringLiteral("picture.png")), dir->filePath(QStringLiteral("source.jpg")),
                          dir->filePath(QStringLiteral("list.csv"))};
        for (const QString &folder : {thumbnails, bulk})
            for (const QString &name : filesIn(folder))
                files << QDir(folder).filePath(name);
        // Three single files, three thumbnails and three sources. The count guards against a loop
        // below that passes because files are missing.
        QCOMPARE(files.size(), 3 + 3 + 3);
        for (const QString &file : std::as_const(files)) {
            // The word struct is required here, as stat is also the name of the function called
            // below.
            struct stat info {
            };
            QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
            // The mask 07777 takes in the special bits as well as the permissions, so an added
            // execute or set-id bit fails too. A file kept at a temporary file's private 0600
            // would fail in both rows.
            QVERIFY2((info.st_mode & 07777) == (0666 & ~mode_t(umask)),
                     qPrintable(file + QStringLiteral(": %1").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'))));
        }
    }

    void failureReasonsInTheUsersWords()
    {
        // Each case holds the kind of failure, the HTTP status, the library's text and the words
        // expected. The two Connect cases differ only in that text: one that speaks of an SSL
        // certificate gets its own wording.
        const std::tuple<THttpFailure, int, const char *, const char *> cases[] = {
            {THttpFailure::Status, 404, "HTTP status 404", "ответ HTTP 404"},
            {THttpFailure::Status, 302, "HTTP status 302", "ответ HTTP 302"},
            {THttpFailure::TimeOut, 0, "time-out", "время ожидания истекло"},
            {THttpFailure::TooLarge, 0, "too large", "файл слишком большой"},
            {THttpFailure::Connect, 0, "refused", "нет соединения с сервером"},
            {THttpFailure::Transfer, 0, "broke off", "соединение прервано"},
            {THttpFailure::Write, 0, "could not write", "файл не записан"},
            {THttpFailure::Address, 0, "not http", "адрес не поддерживается"},
            {THttpFailure::Connect, 0, "SSL certificate problem: unable to get local issuer certificate",
             "ошибка сертификата"},
        };
        for (const auto &[failure, status, text, reason] : cases)
            QCOMPARE(fnFailureReason(THttpError(failure, status, text)), QString::fromUtf8(reason));
    }

    void statusMessageShortensTheHomeFolder()
    {
        fill(2);
        const QString home = QDir::homePath();
        // Made in the real home folder, since only a path below it can be shortened. The folder
        // and its contents are removed when the test ends.
        QTemporaryDir inHome(home + QStringLiteral("/lumora-test-XXXXXX"));
        if (!inHome.isValid())
            QSKIP("the home folder takes no new folder");
        const QString name = inHome.filePath(QStringLiteral("котики.png"));
        driver.handleNext([name](QWidget *modal) {
            modal->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name);
            static_cast<QDialog *>(modal)->accept();
        });
        QTest::keyClick(fm->dgPictures, Qt::Key_Return);
        // The part of the path after the home folder is put behind the tilde, so its leading slash
        // is kept: ~/lumora-test-…/котики.png.
        QCOMPARE(fm->sbStatus->message(), QStringLiteral("Сохранено: ~") + name.mid(home.size()));
        QVERIFY(fnPart<QAction>(*fm, "opOpenFolder")->isVisible());
        // Only the shown text is shortened; the form remembers the full path, as code that opens
        // the file's folder needs it.
        QCOMPARE(fm->lastFile(), name);
        // It is a message over the panel: the address stays what the copy items copy.
        QCOMPARE(fm->sbStatus->panelText(1), QString::fromUtf8(svc.sourceUrl(0)));
        // The message has to go away by itself, within 15 seconds and without further input.
        QVERIFY(fnWaitFor([&] { return fm->sbStatus->message().isEmpty(); }, 15000));
    }
};

LUMORA_TEST_MAIN(TestSelection)
#include "test_selection.moc"
