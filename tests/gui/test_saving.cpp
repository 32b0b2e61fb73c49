#include "DialogDriver.h"
#include "FakeOpener.h"
#include "FakeSearchService.h"
#include "FileSizeLimit.h"
#include "TestMain.h"
#include "Waits.h"

#include "app/unLumora.h"
#include "core/PictureCaption.h"
#include "platform/io/BmpFile.h"
#include "platform/io/HttpClient.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/Gauge.h"
#include "platform/ui/OpenAddress.h"
#include "platform/ui/SaveDialog.h"
#include "platform/ui/ScreenCursor.h"
#include "platform/ui/SpeedButton.h"
#include "platform/ui/SpinEdit.h"
#include "platform/ui/StatusBar.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <csignal>
#include <memory>

#include <climits>
#include <sys/resource.h>

// What the save dialog showed when it came up.
struct TDialogSeen {
    // Stays false when no file dialog came up, or when the modal widget was something else, which
    // lets a test tell a missing dialog from one with empty fields.
    bool shown = false;
    QString title;
    QString defaultSuffix;
    QStringList nameFilters;
    QStringList shownFilters;
    int selectedFilter = -1; // 1-based, as shown
    QString proposedName;
    // Taken from the dialog's file model, so these are the patterns that decide which files are
    // listed, as opposed to the filter texts the combo box shows.
    QStringList listedPatterns;
    // The defaults of this and the next two fields are the opposite of what dialogSetUpPerMode
    // expects, so a dialog that was not recorded cannot pass those checks.
    bool native = true;
    bool confirmsOverwrite = false;
    bool sizeGrip = false;
};

// The window as a download's pumps show it.
struct TSample {
    // sampleDownload fills this struct by position, so the order of the fields has to match its
    // braces; swapping the two bools or the two qint64 values would still compile.
    bool windowEnabled;
    bool controlsEnabled; // any of the six
    qint64 progress;
    qint64 max;
    int percent;
    Qt::CursorShape cursor;
    bool statusMenu;
};

class TestSaving : public QObject
{
    Q_OBJECT

    TFakeSearchService svc;
    // Owned per test: init creates it and cleanup destroys it, so save mode, remembered filter and
    // limits set on it do not reach the next test.
    std::unique_ptr<TfmLumora> fm;
    TDialogDriver driver;
    std::unique_ptr<QTemporaryDir> dir;

    // The pixels depend on both coordinates and the seed, so shifted rows, swapped axes or a
    // mix-up between pictures show in a comparison. For seed 1, pixel (2, 3) is red 11, green 22,
    // blue 7.
    static QImage colourPicture(int w, int h, int seed)
    {
        QImage image(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixel(x, y, qRgb((x * 5 + seed) % 256, (y * 7 + seed) % 256, (x * y + seed) % 256));
        return image;
    }

    // An 8-bit picture with a grey palette, so saving also meets a format other than RGB888. Pixel
    // (3, 2) gets index 9 + 22 = 31, which the table maps to grey 31.
    static QImage greyPicture(int w, int h)
    {
        QImage image(w, h, QImage::Format_Indexed8);
        // The table needs all 256 entries because the pixel formula can give any index from 0 to
        // 255.
        QList<QRgb> table;
        for (int i = 0; i < 256; ++i)
            table.append(qRgb(i, i, i));
        image.setColorTable(table);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.scanLine(y)[x] = uchar((x * 3 + y * 11) % 256);
        return image;
    }

    // The lists and the table as a finished search run leaves them.
    void fill(const QList<QByteArray> &sources)
    {
        const QList<QImage> pictures{colourPicture(61, 40, 1), greyPicture(50, 33), colourPicture(70, 45, 9)};
        for (int i = 0; i < sources.size(); ++i) {
            const QImage &picture = pictures[i % pictures.size()];
            fm->session().pictures().push_back(
                {fnPictureCaption(int(fm->lsPictures().size()) + 1, picture.height(), picture.width()), picture,
                 sources[i]});
        }
        fm->FormResize();
        fm->prSetTextAll();
        fm->dgPictures->setEnabled(true);
        fm->sbStatus->setPopupMenu(fm->pmToClipbard);
        fm->dgPictures->setCurrent(1, 0);
        fm->dgPictures->setCurrent(0, 0);
    }

    QPoint cellCentre(int col, int row) const
    {
        const TRect r = fm->dgPictures->cellRect(col, row);
        return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    }

    // Must run while the dialog is still open, since it reads the live child widgets. The object
    // names fileTypeCombo and fileNameEdit belong to Qt's own widget dialog; a native dialog would
    // not offer them.
    static TDialogSeen record(QWidget *modal)
    {
        TDialogSeen seen;
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return seen;
        seen.shown = true;
        seen.title = dialog->windowTitle();
        seen.defaultSuffix = dialog->defaultSuffix();
        seen.nameFilters = dialog->nameFilters();
        if (auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo")))
            for (int i = 0; i < combo->count(); ++i)
                seen.shownFilters.append(combo->itemText(i));
        // indexOf gives -1 for a filter that is not in the list, so 0 means not found and 1 is the
        // first entry.
        seen.selectedFilter = int(seen.shownFilters.indexOf(dialog->selectedNameFilter())) + 1;
        seen.proposedName = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
        if (auto *model = dialog->findChild<QFileSystemModel *>())
            seen.listedPatterns = model->nameFilters();
        seen.native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
        seen.confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        seen.sizeGrip = dialog->isSizeGripEnabled();
        return seen;
    }

    // Answers the next save dialog: an empty name cancels it, otherwise the name is typed
    // and confirmed; a filter index above 0 picks that filter first.
    // The overwrite question comes up inside the dialog's accept; it is answered yes and
    // its text kept.
    void answerSaveDialog(TDialogSeen *seen, const QString &name, int pickFilter = 0,
                          QString *overwriteQuestion = nullptr)
    {
        // The handler runs later, from inside the modal dialog, so name and pickFilter are
        // captured by value, while the object behind seen must live until the triggering call has
        // returned.
        driver.handleNext([seen, name, pickFilter](QWidget *modal) {
            *seen = record(modal);
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            if (!dialog || name.isEmpty()) {
                modal->close();
                return;
            }
            if (pickFilter > 0) {
                auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
                // Setting the index from code does not emit activated, which is the signal the
                // file dialog acts on to apply a filter, so the signal is emitted by hand as a
                // user's choice would do.
                combo->setCurrentIndex(pickFilter - 1);
                emit combo->activated(pickFilter - 1);
            }
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name);
            // QFileDialog::accept is protected, whereas QDialog::accept is public and virtual. The
            // cast makes the call possible and still runs the file dialog's own version, with its
            // suffix, name and overwrite checks.
            static_cast<QDialog *>(dialog)->accept();
        });
        // Queued after the file dialog's handler because the question comes second. Without a
        // pointer no answer is queued, so a test whose target file already exists has to pass one.
        if (overwriteQuestion)
            driver.handleNext([overwriteQuestion](QWidget *modal) {
                auto *box = qobject_cast<QMessageBox *>(modal);
                QAbstractButton *yes = box ? box->button(QMessageBox::Yes) : nullptr;
                if (!yes) {
                    modal->close();
                    return;
                }
                *overwriteQuestion = box->text();
                // The text is stored before the click, because the click ends the question and
                // lets the dialog's accept go on.
                yes->click();
            });
    }

    struct TMessageSeen {
        bool shown = false;
        QString title;
        QString text;
        QStringList buttons;
        bool answerable = false;
        bool windowEnabled = true;
    };

    // Answers the next message box with its OK button and notes the window's state then.
    void answerNextMessage(TMessageSeen *seen)
    {
        driver.handleNext([this, seen](QWidget *modal) {
            // A box is recognised by its object name, so a different modal widget coming first is
            // closed and leaves seen->shown false, which the test then reports.
            auto *box = qobject_cast<QMessageBox *>(modal);
            // The program's own boxes, not the file dialog's overwrite question.
            if (!box ||
                (box->objectName() != QLatin1String("Message") && box->objectName() != QLatin1String("ErrorReport"))) {
                modal->close();
                return;
            }
            seen->shown = true;
            seen->title = box->windowTitle();
            seen->text = box->text();
            for (QAbstractButton *b : box->buttons())
                seen->buttons.append(b->text());
            // Read while the box is still up. A failed download shows its message with the window
            // disabled, whereas the error report for a file that can't be created comes with the
            // window enabled again.
            seen->windowEnabled = fm->isEnabled();
            QAbstractButton *ok = box->buttons().value(0);
            seen->answerable = ok && ok->isEnabled();
            // The box has to end either way, or the call that opened it would not return. With no
            // enabled button done(0) ends it, and answerable stays false for the test to see.
            if (seen->answerable)
                ok->click();
            else
                box->done(0);
        });
    }

    // Records the window on every pump while a download's gauge is up.
    QList<TSample> sampleDownload(const std::function<void()> &action)
    {
        QList<TSample> samples;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] {
            // isVisibleTo asks about the gauge's own state within the status bar, so the answer
            // does not depend on whether the window itself is on screen.
            if (!fm->sgWait->isVisibleTo(fm->sbStatus))
                return;
            bool controls = false;
            // isEnabledTo leaves the window's own disabled state out of account. Plain isEnabled
            // would be false for every child of a disabled window and would hide a control that
            // had not been disabled itself.
            for (QWidget *w : std::initializer_list<QWidget *>{fm->sbSearch, fm->cbKeys, fm->cbSite, fm->seMax,
                                                               fm->sbAbout, fm->dgPictures})
                controls = controls || w->isEnabledTo(fm.get());
            samples.append({fm->isEnabled(), controls, fm->sgWait->progress(), fm->sgWait->maxValue(),
                            fm->sgWait->percent(), fnScreenCursor(), fm->sbStatus->popupMenu() == fm->pmToClipbard});
        });
        timer.start(0);
        action();
        return samples;
    }

    // A download goes on from the event loop once its dialog is confirmed; it has ended
    // when the window takes input again.
    void waitForDownload()
    {
        QVERIFY2(fnWaitFor([&] { return fm->isEnabled() && !fm->runState().busy(); }, 20000),
                 "the download did not end");
    }

    // The window after a download, whatever its outcome.
    void verifyRestored()
    {
        QVERIFY(fm->isEnabled());
        QVERIFY(!fm->sgWait->isVisibleTo(fm->sbStatus));
        QVERIFY(!fm->runState().stopRequested());
        QCOMPARE(fnScreenCursor(), Qt::ArrowCursor);
        for (QWidget *w : std::initializer_list<QWidget *>{fm->sbSearch, fm->cbKeys, fm->cbSite, fm->seMax, fm->sbAbout,
                                                           fm->dgPictures})
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        QCOMPARE(fm->sbStatus->popupMenu(), fm->pmToClipbard);
        QVERIFY(!fm->runState().busy());
        QCOMPARE(fm->runState().saveMode(), TSaveMode::Undecided);
    }

    // A source's body: random bytes after a JPEG's start of image, so that it is taken for the
    // picture it stands in for.
    static QByteArray randomBytes(int size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &c : bytes)
            c = char(QRandomGenerator::global()->bounded(256));
        bytes.replace(0, std::min(size, 4), QByteArray("\xFF\xD8\xFF\xE0", 4).left(size));
        return bytes;
    }

    // Downloads the current cell's source picture into the named file through Ctrl+Enter.
    QList<TSample> download(const QString &name, TMessageSeen *message)
    {
        *message = {};
        TDialogSeen seen;
        answerSaveDialog(&seen, name);
        answerNextMessage(message);
        fm->runState().requestStop();
        const QList<TSample> samples = sampleDownload([this] {
            pressEnter(Qt::ControlModifier);
            waitForDownload();
        });
        // The message comes only when the download fails.
        driver.disarm();
        return samples;
    }

    void doubleClickCell(int col, int row, Qt::KeyboardModifiers modifiers = {})
    {
        // A scroll area gets its mouse events through the viewport, and cellCentre gives
        // coordinates in that same widget. Modifiers are passed along because Ctrl selects the
        // source picture.
        QTest::mouseDClick(fm->dgPictures->viewport(), Qt::LeftButton, modifiers, cellCentre(col, row));
    }

    void pressEnter(Qt::KeyboardModifiers modifiers = {})
    {
        // The key is sent to the table directly, and the focus is set as well, so that the focus
        // checks after a save start from a known widget.
        fm->dgPictures->setFocus();
        QTest::keyClick(fm->dgPictures, Qt::Key_Return, modifiers);
    }

    static QByteArray readFile(const QString &name)
    {
        QFile file(name);
        // The marker keeps a missing file apart from an empty one: an expected value of ""
        // therefore demands that the file exists with no bytes in it.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    static const QStringList &pictureShownFilters()
    {
        // Compared character for character, including the first two entries, which have no space
        // before the bracket. Filter numbers in the tests are positions in this list counted from
        // 1, so 3 is *.jpg and 5 is *.gif.
        static const QStringList shown{QStringLiteral("Все файлы картинок(*.bmp;*.jpg;*.jpeg;*.gif;*.tif;*.png)"),
                                       QStringLiteral("Файлы картинок(*.bmp)"),
                                       QStringLiteral("Файлы картинок (*.jpg)"),
                                       QStringLiteral("Файлы картинок (*.jpeg)"),
                                       QStringLiteral("Файлы картинок (*.gif)"),
                                       QStringLiteral("Файлы картинок (*.tif)"),
                                       QStringLiteral("Файлы картинок (*.png)")};
        return shown;
    }

private slots:
    void initTestCase() { QVERIFY(svc.start()); }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        fm = std::make_unique<TfmLumora>();
        fm->show();
        QVERIFY(QTest::qWaitForWindowExposed(fm.get()));
        // The double space and the slash are deliberate input: dialogSetUpPerMode expects this
        // text, unchanged, as the name proposed by the dialog.
        fm->cbKeys->setEditText(QStringLiteral("кот  и/пёс"));
        driver.clear();
    }

    void cleanup()
    {
        // Read before disarm empties the queue. The check itself is the last statement because a
        // failing QVERIFY returns at once, and the responses, the window and the directory must be
        // released first.
        const bool answered = driver.allAnswered();
        driver.disarm();
        svc.clearResponses();
        svc.clearRequests();
        fm.reset();
        dir.reset();
        QVERIFY2(answered, "a dialog to be answered never came");
    }

    void saveModeFromDoubleClickAndKeys()
    {
        // Three different endings let the filter shown in the dialog tell which cell's address was
        // used. The third one carries a query to show what becomes of text after the extension.
        fill({"http://src.localhost/pics/photo.jpg", "http://src.localhost/pics/view.png",
              "http://src.localhost/p/pic.gif?s=1"});
        QCOMPARE(fm->runState().saveMode(), TSaveMode::Undecided);
        TDialogSeen seen;

        // Ctrl held during the double-click: the source picture.
        answerSaveDialog(&seen, QString());
        doubleClickCell(0, 0, Qt::ControlModifier);
        QVERIFY(seen.shown);
        QCOMPARE(seen.defaultSuffix, QStringLiteral("jpg"));
        QCOMPARE(seen.shownFilters, QStringList{QStringLiteral("Файлы картинок(*.jpg)")});
        QCOMPARE(fm->runState().saveMode(), TSaveMode::SourcePicture);

        // The cancelled request left mode 2, so a plain double-click asks for the source again.
        seen = {};
        answerSaveDialog(&seen, QString());
        doubleClickCell(1, 0);
        QVERIFY(seen.shown);
        QCOMPARE(seen.shownFilters, QStringList{QStringLiteral("Файлы картинок(*.png)")});
        QCOMPARE(fm->runState().saveMode(), TSaveMode::SourcePicture);

        // Undecided and no Ctrl: the table picture.
        fm->runState().setSaveMode(TSaveMode::Undecided);
        seen = {};
        answerSaveDialog(&seen, QString());
        doubleClickCell(2, 0);
        QCOMPARE(seen.shownFilters, pictureShownFilters());
        QCOMPARE(fm->runState().saveMode(), TSaveMode::TablePicture);

        // Enter and Ctrl+Enter decide afresh from the key event.
        fm->runState().setSaveMode(TSaveMode::SourcePicture);
        seen = {};
        answerSaveDialog(&seen, QString());
        pressEnter();
        QCOMPARE(seen.shownFilters, pictureShownFilters());
        QCOMPARE(fm->runState().saveMode(), TSaveMode::TablePicture);

        seen = {};
        answerSaveDialog(&seen, QString());
        pressEnter(Qt::ControlModifier);
        QCOMPARE(seen.shownFilters, QStringList{QStringLiteral("Файлы картинок(*.gif?s=1)")});
        // The suffix is everything after the last dot of the address, query included: pic.gif?s=1
        // gives gif?s=1.
        QCOMPARE(seen.defaultSuffix, QStringLiteral("gif?s=1"));
        QCOMPARE(fm->runState().saveMode(), TSaveMode::SourcePicture);

        // The menu items.
        seen = {};
        answerSaveDialog(&seen, QString());
        fm->opSavePic->trigger();
        QCOMPARE(seen.shownFilters, pictureShownFilters());
        QCOMPARE(fm->runState().saveMode(), TSaveMode::TablePicture);
        seen = {};
        answerSaveDialog(&seen, QString());
        fm->opSaveSrc->trigger();
        QCOMPARE(seen.shownFilters, QStringList{QStringLiteral("Файлы картинок(*.gif?s=1)")});
        QCOMPARE(fm->runState().saveMode(), TSaveMode::SourcePicture);
    }

    void doubleClickBesideTheCellsOffersTheCurrentPicture()
    {
        fill({"http://src.localhost/pics/photo.jpg", "http://src.localhost/pics/view.png"});
        // The current cell is the second one, so a png filter proves that the picture came from
        // the current cell and not from the first cell or the mouse position.
        fm->dgPictures->setCurrent(1, 0);
        fm->runState().setSaveMode(TSaveMode::SourcePicture);
        TDialogSeen seen;
        answerSaveDialog(&seen, QString());
        // The point lies 5 pixels in from the viewport's lower right corner, which two pictures at
        // the start of the table do not reach.
        QTest::mouseDClick(fm->dgPictures->viewport(), Qt::LeftButton, {},
                           QPoint(fm->dgPictures->viewport()->width() - 5, fm->dgPictures->viewport()->height() - 5));
        QVERIFY(seen.shown);
        QCOMPARE(seen.shownFilters, QStringList{QStringLiteral("Файлы картинок(*.png)")});
    }

    void noPictureNoDialogModeKept()
    {
        // A value other than the default, so that the last check can tell a kept mode from one
        // that was reset. fill is not called, which leaves the picture list empty.
        fm->runState().setSaveMode(TSaveMode::SourcePicture);
        driver.answer(QString()); // should a dialog come, Esc
        fm->dgPicturesDblClick();
        // A dialog opened without a loop of its own would come up within this while.
        prPumpFor(50);
        QVERIFY(driver.seen().isEmpty());
        driver.disarm();
        QCOMPARE(fm->runState().saveMode(), TSaveMode::SourcePicture);
    }

    void dialogSetUpPerMode()
    {
        fill({"http://src.localhost/pics/photo.jpg", "http://src.localhost/pics/pic.jpg:large"});
        TDialogSeen seen;
        answerSaveDialog(&seen, QString());
        fm->opSavePic->trigger();
        QCOMPARE(seen.title, QStringLiteral("Файл для сохранения картинки"));
        QVERIFY(!seen.native);
        QVERIFY(seen.confirmsOverwrite);
        QVERIFY(seen.sizeGrip);
        QCOMPARE(seen.defaultSuffix, QStringLiteral("bmp"));
        QCOMPARE(seen.shownFilters, pictureShownFilters());
        QCOMPARE(seen.selectedFilter, 1);
        QCOMPARE(seen.listedPatterns,
                 (QStringList{QStringLiteral("*.bmp"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                              QStringLiteral("*.gif"), QStringLiteral("*.tif"), QStringLiteral("*.png")}));
        QCOMPARE(seen.proposedName, QStringLiteral("кот  и/пёс"));

        // A dot followed later by ":" gives no extension: every file is listed.
        fm->dgPictures->setCurrent(1, 0);
        seen = {};
        answerSaveDialog(&seen, QString());
        fm->opSaveSrc->trigger();
        QCOMPARE(seen.defaultSuffix, QString());
        QCOMPARE(seen.shownFilters, QStringList{QStringLiteral("Файлы картинок(*)")});
        QCOMPARE(seen.listedPatterns, QStringList{QStringLiteral("*")});
        QCOMPARE(seen.proposedName, QStringLiteral("кот  и/пёс"));
    }

    // Sixty kibibytes of address after its last dot would make every name too long for the
    // file system; the dialog gets what fits, and a name that does not fit is refused in words.
    void aHugeAddressGivesADialogThatTakesAName()
    {
        const QByteArray address = "http://src.localhost/pics/photo.jpg?" + QByteArray(60 * 1024, 'x');
        fill({address});
        fm->cbKeys->setEditText(QString(300, QChar(0x043A)));
        TDialogSeen seen;
        answerSaveDialog(&seen, QString());
        fm->opSaveSrc->trigger();
        QVERIFY(seen.shown);
        QVERIFY(seen.defaultSuffix.startsWith(QStringLiteral("jpg?xx")));
        QVERIFY(QFile::encodeName(seen.proposedName + QLatin1Char('.') + seen.defaultSuffix).size() <= NAME_MAX);
        QVERIFY(seen.shownFilters.value(0).size() < 200);

        // One typed too long is refused with a message, and the dialog stays.
        QString refusal;
        bool stillOpen = false;
        driver.handleNext([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
                ->setText(dir->filePath(QString(200, QChar(0x043A))));
            static_cast<QDialog *>(dialog)->accept();
            stillOpen = dialog->isVisible();
            dialog->reject();
        });
        driver.handleNext([&](QWidget *modal) {
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                refusal = box->text();
            modal->close();
        });
        fm->opSaveSrc->trigger();
        QVERIFY(stillOpen);
        QVERIFY2(refusal.startsWith(QStringLiteral("Слишком длинное имя файла")), qPrintable(refusal));
        QVERIFY(fm->isEnabled());

        // The name proposed is taken as it is.
        TMessageSeen message;
        driver.handleNext([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            dialog->setDirectory(dir->path());
            static_cast<QDialog *>(dialog)->accept();
        });
        answerNextMessage(&message);
        fm->opSaveSrc->trigger();
        waitForDownload();
        // The download itself fails: nothing serves that address.
        QVERIFY(message.shown);
        QVERIFY(message.text.startsWith(QStringLiteral("Ошибка при загрузке картинки ")));
        verifyRestored();
    }

    // Longer than any server takes: refused in a short message before the dialog, no file
    // made, no request sent (before: a 0-byte file, a 3 s freeze, a box wider than the screen).
    void anAddressBeyond64KiBIsRefusedBeforeAnything()
    {
        const QByteArray address = svc.sourceUrl(0) + "?" + QByteArray(1 << 20, 'x');
        fill({address});
        TMessageSeen message;
        answerNextMessage(&message);
        fm->opSaveSrc->trigger();
        QVERIFY(message.shown);
        QVERIFY2(
            message.text.startsWith(QStringLiteral("Адрес картинки длиннее 64 КиБ (1025 КиБ), она не загружается: ") +
                                    QString::fromUtf8(svc.sourceUrl(0)).left(20)),
            qPrintable(message.text.left(300)));
        QVERIFY(message.text.size() < 300);
        QVERIFY(QDir(dir->path()).entryList(QDir::Files).isEmpty());
        QVERIFY(svc.requestsFor(svc.sourcePath(0)).isEmpty());
        verifyRestored();
    }

    void filterIndexKeptFromLastConfirmedDialog()
    {
        fill({"http://src.localhost/pics/photo.jpg"});
        TDialogSeen seen;
        // Filter 3 is *.jpg in the 1-based order of pictureShownFilters. Confirming the dialog is
        // what makes the window remember it for the next one.
        answerSaveDialog(&seen, dir->filePath(QStringLiteral("first.jpg")), 3);
        fm->opSavePic->trigger();
        QCOMPARE(fm->runState().saveMode(), TSaveMode::Undecided);

        // Picking another filter in a cancelled dialog does not count.
        seen = {};
        answerSaveDialog(&seen, QString(), 5);
        fm->opSavePic->trigger();
        QCOMPARE(seen.selectedFilter, 3);

        seen = {};
        answerSaveDialog(&seen, QString());
        fm->opSavePic->trigger();
        QCOMPARE(seen.selectedFilter, 3);
    }

    void thumbnailSavedAsBmpWithDefaultExtension()
    {
        fill({"http://src.localhost/pics/photo.jpg", "http://src.localhost/pics/view.png"});
        fm->dgPictures->setCurrent(1, 0); // the grey one
        TDialogSeen seen;
        answerSaveDialog(&seen, dir->filePath(QStringLiteral("thumb")));
        pressEnter();
        QCOMPARE(fm->runState().saveMode(), TSaveMode::Undecided);
        const QByteArray bytes = readFile(dir->filePath(QStringLiteral("thumb.bmp")));
        QCOMPARE(bytes, fnBmpBytes(fm->lsPictures()[1].bitmap));
        QImage read;
        QVERIFY(read.loadFromData(bytes, "BMP"));
        QCOMPARE(read.convertToFormat(QImage::Format_RGB888),
                 fm->lsPictures()[1].bitmap.convertToFormat(QImage::Format_RGB888));
        QVERIFY(driver.seen().size() == 1); // no message after a good save
    }

    void thumbnailUnderPngNameAfterOverwriteQuestion()
    {
        fill({"http://src.localhost/pics/photo.jpg"});
        const QString name = dir->filePath(QStringLiteral("x.png"));
        {
            QFile old(name);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(10000, 'z'));
        }
        TDialogSeen seen;
        QString question;
        answerSaveDialog(&seen, name, 0, &question);
        fm->opSavePic->trigger();
        QVERIFY2(question.contains(QStringLiteral("x.png")), qPrintable(question));
        // The name's extension decides the format: a PNG of the thumbnail's very pixels.
        const QByteArray written = readFile(name);
        QVERIFY(written.startsWith("\x89PNG\r\n"));
        QImage read;
        QVERIFY(read.loadFromData(written, "png"));
        QCOMPARE(read.convertToFormat(QImage::Format_RGB888),
                 fm->lsPictures()[0].bitmap.convertToFormat(QImage::Format_RGB888));
    }

    void thumbnailSaveFailureMessage()
    {
        fill({"http://src.localhost/pics/photo.jpg"});
        // The handler is called directly, without a mouse event, so the mode is chosen here. It
        // must still be back at Undecided after the failure, just as after a good save.
        fm->runState().setSaveMode(TSaveMode::TablePicture);
        const QString name = dir->filePath(QStringLiteral("missing/dir/t.bmp"));
        TDialogSeen seen;
        answerSaveDialog(&seen, name);
        driver.answer(QStringLiteral("OK"));
        fm->dgPicturesDblClick();
        QCOMPARE(driver.seen().size(), 2);
        QCOMPARE(driver.seen()[1].text,
                 QStringLiteral("Ошибка при сохранении картинки в файл ") + name + QStringLiteral("!"));
        QCOMPARE(driver.seen()[1].buttons, QStringList{QStringLiteral("OK")});
        QCOMPARE(fm->runState().saveMode(), TSaveMode::Undecided);
    }

    void sourceDownloadedByteForByteWithGauge()
    {
        const QByteArray body = randomBytes(300000);
        // Held a third of the way, until the window has been seen with it.
        TFakeResponse big = TFakeResponse::ok(body, "image/jpeg");
        big.held = true;
        big.holdAfter = 100000;
        svc.setResponse("/pictures/big.jpg", big);
        fill({svc.sourceUrl(0), "http://src.localhost:" + QByteArray::number(svc.port()) + "/pictures/big.jpg"});
        fm->dgPictures->setCurrent(1, 0);
        const QString name = dir->filePath(QStringLiteral("big"));
        TDialogSeen seen;
        answerSaveDialog(&seen, name);
        bool held = false;
        const QList<TSample> samples = sampleDownload([&] {
            pressEnter(Qt::ControlModifier);
            held = fnWaitFor([&] { return fm->sgWait->progress() == 100000; }, 20000);
            // The window answers while the body is awaited.
            QVERIFY(fnWaitForPaint(fm.get()));
            svc.releaseHeld();
            waitForDownload();
        });

        QVERIFY(held);
        QCOMPARE(readFile(name + QStringLiteral(".jpg")), body);
        QCOMPARE(svc.requestsFor("/pictures/big.jpg").size(), 1);
        QVERIFY(!samples.isEmpty());
        qint64 last = 0;
        bool between = false;
        for (const TSample &sample : samples) {
            QVERIFY(!sample.windowEnabled);
            QVERIFY(!sample.controlsEnabled);
            QCOMPARE(sample.cursor, Qt::WaitCursor);
            QVERIFY(sample.statusMenu);
            QCOMPARE(sample.max, qint64(body.size()));
            QVERIFY(sample.progress >= last);
            QVERIFY(sample.progress <= body.size());
            QCOMPARE(sample.percent, int(sample.progress * 100 / body.size()));
            between = between || sample.progress == 100000;
            last = sample.progress;
        }
        QVERIFY(between);
        verifyRestored();
    }

    // Each held inside its body: the gauge's maximum is what the part coming now announced.
    void bodyWithoutLengthOrInChunks()
    {
        const QByteArray body = randomBytes(120000);
        TFakeResponse unannounced = TFakeResponse::ok(body, "image/jpeg");
        unannounced.framing = TFakeResponse::Framing::Close;
        unannounced.held = true;
        unannounced.holdAfter = 30000;
        TFakeResponse chunked = TFakeResponse::ok(body, "image/jpeg");
        chunked.framing = TFakeResponse::Framing::Chunked;
        chunked.chunks = {1000, 70000};
        chunked.held = true;
        // "3e8\r\n", its 1000 bytes and "\r\n", "11170\r\n", then 30000 bytes of the second chunk
        chunked.holdAfter = 5 + 1000 + 2 + 7 + 30000;
        svc.setResponse("/pictures/nolength.jpg", unannounced);
        svc.setResponse("/pictures/chunked.jpg", chunked);
        const QByteArray base = "http://src.localhost:" + QByteArray::number(svc.port());
        fill({base + "/pictures/nolength.jpg", base + "/pictures/chunked.jpg"});

        // A gauge whose maximum is 0 stays at 0: the held answer and the gauge up tell it.
        const auto heldDownload = [&](const QString &name, qint64 heldAt) {
            TDialogSeen seen;
            answerSaveDialog(&seen, name);
            return sampleDownload([&] {
                pressEnter(Qt::ControlModifier);
                QVERIFY(fnWaitFor(
                    [&] {
                        return svc.heldCount() == 1 && fm->sgWait->isVisibleTo(fm->sbStatus) &&
                               (heldAt == 0 || fm->sgWait->progress() == heldAt);
                    },
                    20000));
                QVERIFY(fnWaitForPaint(fm.get()));
                svc.releaseHeld();
                waitForDownload();
            });
        };
        QList<TSample> samples = heldDownload(dir->filePath(QStringLiteral("a")), 0);
        QCOMPARE(readFile(dir->filePath(QStringLiteral("a.jpg"))), body);
        QVERIFY(!samples.isEmpty());
        for (const TSample &sample : samples) {
            QCOMPARE(sample.max, 0);
            QCOMPARE(sample.percent, 0);
        }
        verifyRestored();

        svc.clearResponses();
        svc.setResponse("/pictures/chunked.jpg", chunked);
        fm->dgPictures->setCurrent(1, 0);
        samples = heldDownload(dir->filePath(QStringLiteral("b")), 30000);
        QCOMPARE(readFile(dir->filePath(QStringLiteral("b.jpg"))), body);
        QSet<qint64> maxima;
        bool heldSeen = false;
        for (const TSample &sample : samples) {
            maxima.insert(sample.max);
            heldSeen = heldSeen || (sample.progress == 30000 && sample.max == 70000);
        }
        QVERIFY(heldSeen);
        QVERIFY(maxima.subtract({1000, 70000, 49000}).isEmpty());
        verifyRestored();
    }

    // A file that was there stays as it was; a new one keeps what arrived.
    void failedDownloadsLeaveWhatArrivedAndTheMessage()
    {
        const QByteArray body = randomBytes(100000);
        TFakeResponse broken = TFakeResponse::ok(body, "image/jpeg");
        broken.breakAfter = 40000;
        svc.setResponse("/pictures/moved.jpg", TFakeResponse::redirect(svc.sourceUrl(0)));
        svc.setResponse("/pictures/gone.jpg", TFakeResponse::error(404, "<html>not here</html>"));
        svc.setResponse("/pictures/broken.jpg", broken);
        const QByteArray base = "http://src.localhost:" + QByteArray::number(svc.port());
        const QByteArray old(500000, 'o');
        const struct {
            QByteArray address;
            bool existed;
            QByteArray kept;
        } cases[] = {{base + "/pictures/moved.jpg", false, ""},
                     {base + "/pictures/gone.jpg", false, ""},
                     {base + "/pictures/broken.jpg", false, body.left(40000)},
                     {"http://src.localhost:1/pictures/refused.jpg", false, ""},
                     {base + "/pictures/moved.jpg", true, old},
                     {base + "/pictures/gone.jpg", true, old},
                     {base + "/pictures/broken.jpg", true, old},
                     {"http://src.localhost:1/pictures/refused.jpg", true, old}};
        QList<QByteArray> sources;
        for (const auto &c : cases)
            sources.append(c.address);
        fill(sources);

        for (int i = 0; i < int(std::size(cases)); ++i) {
            const int columns = fm->dgPictures->colCount();
            fm->dgPictures->setCurrent(i % columns, i / columns);
            const QString name = dir->filePath(QStringLiteral("f%1.jpg").arg(i));
            if (cases[i].existed) {
                QFile file(name);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(old);
            }
            TDialogSeen seen;
            QString question;
            answerSaveDialog(&seen, name, 0, cases[i].existed ? &question : nullptr);
            TMessageSeen message;
            answerNextMessage(&message);
            pressEnter(Qt::ControlModifier);
            waitForDownload();
            QCOMPARE(!question.isEmpty(), cases[i].existed);
            QVERIFY2(message.shown, cases[i].address.constData());
            QCOMPARE(message.text, QStringLiteral("Ошибка при загрузке картинки ") +
                                       QString::fromUtf8(cases[i].address) + QStringLiteral(" в файл ") + name +
                                       QStringLiteral("!"));
            QCOMPARE(message.buttons, QStringList{QStringLiteral("OK")});
            QVERIFY(message.answerable);
            QVERIFY(!message.windowEnabled);
            QCOMPARE(readFile(name), cases[i].kept);
            QCOMPARE(QDir(dir->path()).entryList(QDir::Files).size(), i + 1); // nothing left beside it
            verifyRestored();
        }
        // The redirect was not followed.
        QCOMPARE(svc.requestsFor(svc.sourcePath(0)).size(), 0);
    }

    // An answer that says it succeeded but brings nothing, or not the body it announced,
    // fails as any broken download does: an existing file stays as it was.
    void emptyOrMisframedAnswersFail()
    {
        TFakeResponse empty = TFakeResponse::ok("", "image/jpeg");
        const QByteArray body = randomBytes(3000);
        TFakeResponse longer;
        longer.raw = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 100\r\n\r\n" + body;
        TFakeResponse twoLengths;
        twoLengths.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Length: 3000\r\n\r\n" + body;
        svc.setResponse("/pictures/empty.jpg", empty);
        svc.setResponse("/pictures/longer.jpg", longer);
        svc.setResponse("/pictures/two.jpg", twoLengths);
        const QByteArray base = "http://src.localhost:" + QByteArray::number(svc.port());
        const QByteArray old(300000, 'o');
        const struct {
            QByteArray address;
            bool existed;
            QByteArray kept;
        } cases[] = {{base + "/pictures/empty.jpg", true, old},
                     {base + "/pictures/longer.jpg", true, old},
                     {base + "/pictures/two.jpg", true, old},
                     {base + "/pictures/empty.jpg", false, ""}};
        QList<QByteArray> sources;
        for (const auto &c : cases)
            sources.append(c.address);
        fill(sources);

        for (int i = 0; i < int(std::size(cases)); ++i) {
            const int columns = fm->dgPictures->colCount();
            fm->dgPictures->setCurrent(i % columns, i / columns);
            const QString name = dir->filePath(QStringLiteral("e%1.jpg").arg(i));
            if (cases[i].existed) {
                QFile file(name);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(old);
            }
            TDialogSeen seen;
            QString question;
            answerSaveDialog(&seen, name, 0, cases[i].existed ? &question : nullptr);
            TMessageSeen message;
            answerNextMessage(&message);
            pressEnter(Qt::ControlModifier);
            waitForDownload();
            QVERIFY2(message.shown, cases[i].address.constData());
            QCOMPARE(message.text, QStringLiteral("Ошибка при загрузке картинки ") +
                                       QString::fromUtf8(cases[i].address) + QStringLiteral(" в файл ") + name +
                                       QLatin1Char('!'));
            QCOMPARE(readFile(name), cases[i].kept);
            verifyRestored();
        }
    }

    // A compressed answer is saved as the picture it carries.
    void aCompressedSourceIsSavedDecoded()
    {
        const QByteArray picture = svc.sourceBody(2);
        QByteArray gzip = qCompress(picture); // zlib stream after a 4-byte length
        gzip.remove(0, 4);
        TFakeResponse compressed = TFakeResponse::ok(gzip, "image/jpeg");
        compressed.addHeader("Content-Encoding", "deflate");
        svc.setResponse("/pictures/deflated.jpg", compressed);
        fill({"http://src.localhost:" + QByteArray::number(svc.port()) + "/pictures/deflated.jpg"});
        const QString name = dir->filePath(QStringLiteral("deflated.jpg"));
        TDialogSeen seen;
        answerSaveDialog(&seen, name);
        pressEnter(Qt::ControlModifier);
        waitForDownload();
        QCOMPARE(driver.seen().size(), 1); // the save dialog; no message
        QCOMPARE(readFile(name), picture);
        verifyRestored();
    }

    void aSuccessfulDownloadReplacesAnExistingFile()
    {
        fill({svc.sourceUrl(3)});
        const QString name = dir->filePath(QStringLiteral("photo.jpg"));
        {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(500000, 'o'));
        }
        TDialogSeen seen;
        QString question;
        answerSaveDialog(&seen, name, 0, &question);
        pressEnter(Qt::ControlModifier);
        waitForDownload();
        QVERIFY(!question.isEmpty());
        QCOMPARE(driver.seen().size(), 2); // the save dialog and its question; no message
        QCOMPARE(readFile(name), svc.sourceBody(3));
        verifyRestored();
    }

    // Esc and a close reach the disabled window: either cancels the download under way, which
    // is no failure: no message, the status bar says so, an existing file stays as it was and
    // a new one goes; after a close the program ends.
    void escOrCloseCancelsADownload_data()
    {
        QTest::addColumn<bool>("close");
        QTest::addColumn<bool>("existed");
        QTest::newRow("Esc, new file") << false << false;
        QTest::newRow("Esc, existing file") << false << true;
        QTest::newRow("close, new file") << true << false;
        QTest::newRow("close, existing file") << true << true;
    }
    void escOrCloseCancelsADownload()
    {
        QFETCH(bool, close);
        QFETCH(bool, existed);
        // Held after its first bytes until the test lets it go.
        TFakeResponse held = TFakeResponse::ok(randomBytes(100000), "image/jpeg");
        held.held = true;
        held.holdAfter = 1000;
        svc.setResponse("/pictures/slow.jpg", held);
        fill({"http://src.localhost:" + QByteArray::number(svc.port()) + "/pictures/slow.jpg"});
        int quits = 0;
        fm->setOnQuit([&] { ++quits; });
        const QString name = dir->filePath(QStringLiteral("slow.jpg"));
        if (existed) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
        }
        TDialogSeen seen;
        QString question;
        answerSaveDialog(&seen, name, 0, existed ? &question : nullptr);
        pressEnter(Qt::ControlModifier);
        // Under way: the window disabled, the first bytes in, the rest held.
        QVERIFY(fnWaitFor([&] { return fm->sgWait->progress() == 1000; }, 20000));
        QVERIFY(!fm->isEnabled());
        QVERIFY(fm->runState().busy());
        if (close)
            fm->close();
        else
            QTest::keyClick(fm->focusWidget() ? fm->focusWidget() : fm.get(), Qt::Key_Escape);
        // At once, whatever the server does.
        QVERIFY(fm->isEnabled());
        // The save dialog and its overwrite question only.
        QCOMPARE(driver.seen().size(), existed ? 2 : 1);
        QCOMPARE(fm->sbStatus->panelText(0), QStringLiteral("Загрузка отменена"));
        const auto fileKept = [&] {
            if (existed)
                QCOMPARE(readFile(name), QByteArray("old"));
            else
                QVERIFY(!QFileInfo::exists(name));
        };
        fileKept();
        QCOMPARE(quits, close ? 1 : 0);
        verifyRestored();
        // What the server sends afterwards goes nowhere.
        svc.releaseHeld();
        prPumpFor(100);
        fileKept();
        // The idle window's Esc asks again whether to end the program.
        if (!close) {
            driver.answer(QStringLiteral("Нет"));
            QTest::keyClick(fm->focusWidget() ? fm->focusWidget() : fm.get(), Qt::Key_Escape);
            // The save dialog, its overwrite question, then the question.
            QCOMPARE(driver.seen().size(), existed ? 3 : 2);
            QCOMPARE(driver.seen().last().text, QStringLiteral("Завершить работу программы?"));
        }
    }

    void aBodyOverTheLimitFails()
    {
        svc.setResponse("/pictures/huge.jpg", TFakeResponse::ok(randomBytes(300000), "image/jpeg"));
        fill({"http://src.localhost:" + QByteArray::number(svc.port()) + "/pictures/huge.jpg"});
        // A third of the body's 300000 bytes. The limit is set on this window's own client, so it
        // ends with the window in cleanup.
        fm->IdHTTP.limits.maxBodyBytes = 100000;
        const QString name = dir->filePath(QStringLiteral("huge"));
        TMessageSeen message;
        download(name, &message);
        QVERIFY(message.shown);
        QVERIFY(readFile(name + QStringLiteral(".jpg")).size() <= 100000);
        verifyRestored();
    }

    // The disk fills up before the last bytes are written out: the download fails, and a
    // file that was there stays as it was.
    void aFullDiskFailsTheDownload_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("existed");
        QTest::newRow("last bytes, new file") << 1000 << false;
        QTest::newRow("last bytes, existing file") << 1000 << true;
        QTest::newRow("in the middle, existing file") << 200000 << true;
    }
    void aFullDiskFailsTheDownload()
    {
        QFETCH(int, size);
        QFETCH(bool, existed);
        svc.setResponse("/pictures/full.jpg", TFakeResponse::ok(randomBytes(size), "image/jpeg"));
        fill({"http://src.localhost:" + QByteArray::number(svc.port()) + "/pictures/full.jpg"});
        const QString name = dir->filePath(QStringLiteral("full.jpg"));
        if (existed) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
        }
        TDialogSeen seen;
        QString question;
        answerSaveDialog(&seen, name, 0, existed ? &question : nullptr);
        TMessageSeen message;
        answerNextMessage(&message);
        {
            TFileSizeLimit full(500);
            pressEnter(Qt::ControlModifier);
            waitForDownload();
        }
        QVERIFY(message.shown);
        if (existed)
            QCOMPARE(readFile(name), QByteArray("old"));
        verifyRestored();
    }

    void aFailedTablePictureSaveKeepsTheExistingFile()
    {
        fill({"http://src.localhost/pics/photo.jpg"});
        const QString name = dir->filePath(QStringLiteral("t.bmp"));
        {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
        }
        TDialogSeen seen;
        QString question;
        answerSaveDialog(&seen, name, 0, &question);
        TMessageSeen message;
        answerNextMessage(&message);
        {
            // The picture is 61 by 40 pixels: even at one byte a pixel its padded rows take 64 *
            // 40 = 2560 bytes, so the save is bound to hit the 500-byte limit.
            TFileSizeLimit full(500);
            fm->opSavePic->trigger();
        }
        QVERIFY(message.shown);
        QCOMPARE(message.text, QStringLiteral("Ошибка при сохранении картинки в файл ") + name + QStringLiteral("!"));
        QCOMPARE(readFile(name), QByteArray("old"));
    }

    void uncreatableDownloadFileReachesErrorReport()
    {
        fill({svc.sourceUrl(0)});
        const QString name = dir->filePath(QStringLiteral("missing/photo.jpg"));
        TDialogSeen seen;
        answerSaveDialog(&seen, name);
        TMessageSeen report;
        answerNextMessage(&report);
        fm->opSaveSrc->trigger();
        QVERIFY(report.shown);
        QCOMPARE(report.title, QStringLiteral("Lumora"));
        // The system's error text, in Russian as Qt's texts are.
        QCOMPARE(report.text, QStringLiteral("Файл или каталог не существует."));
        // The download's cleanup ran before the report came up.
        QVERIFY(report.windowEnabled);
        QVERIFY(!fm->runState().busy());
        QVERIFY(!QFile::exists(name));
        QCOMPARE(svc.requestCount(), 0);
        QCOMPARE(fm->runState().saveMode(), TSaveMode::SourcePicture);
    }

    void focusStaysOnTheTableAfterASaveOrADownload_data()
    {
        QTest::addColumn<bool>("source");
        QTest::addColumn<bool>("fails");
        QTest::newRow("table picture") << false << false;
        QTest::newRow("source picture") << true << false;
        QTest::newRow("failed download") << true << true;
    }
    void focusStaysOnTheTableAfterASaveOrADownload()
    {
        QFETCH(bool, source);
        QFETCH(bool, fails);
        if (fails)
            svc.setResponse(svc.sourcePath(0), TFakeResponse::error(404));
        fill({svc.sourceUrl(0), svc.sourceUrl(1)});
        fm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fm.get()));
        TDialogSeen seen;
        TMessageSeen message;
        answerSaveDialog(&seen, dir->filePath(QStringLiteral("saved")));
        if (fails)
            answerNextMessage(&message);
        pressEnter(source ? Qt::ControlModifier : Qt::NoModifier);
        waitForDownload();
        QVERIFY(seen.shown);
        QCOMPARE(message.shown, fails);
        QCOMPARE(QFile::exists(dir->filePath(source ? QStringLiteral("saved.jpg") : QStringLiteral("saved.bmp"))),
                 true);

        // The next Enter goes to the table again: the table picture's dialog, no search.
        QCOMPARE(fm->focusWidget(), fm->dgPictures);
        seen = {};
        answerSaveDialog(&seen, QString());
        QTest::keyClick(fm->focusWidget(), Qt::Key_Return);
        QVERIFY(seen.shown);
        QCOMPARE(seen.shownFilters, pictureShownFilters());
        QVERIFY(svc.requestsFor("/yandsearch").isEmpty());
        QCOMPARE(int(fm->lsPictures().size()), 2);
    }

    void clipboardAndBrowser()
    {
        fill({"http://src.localhost/pics/photo.jpg?a=b c", "http://src.localhost/pics/view.png"});
        TFakeOpener opener;
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));

        fm->opURLToClipboard->trigger();
        // The clipboard gets the address as it stands, with the space unescaped.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://src.localhost/pics/photo.jpg?a=b c"));
        fm->dgPictures->setCurrent(1, 0);
        fm->opToClipboard->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://src.localhost/pics/view.png"));

        fm->opOpenInBrowser->trigger();
        // Each opener runs on its own; the first has written before the second starts.
        QTRY_COMPARE(opener.calls().size(), 1);
        fm->dgPictures->setCurrent(0, 0);
        fm->opOpenURLToBrowser->trigger();
        QTRY_COMPARE(opener.calls().size(), 2);
        const QList<QStringList> calls = opener.calls();
        QCOMPARE(calls[0], QStringList{QStringLiteral("http://src.localhost/pics/view.png")});
        QCOMPARE(calls[1].size(), 1);
        // Compared through QUrl because the opener may get the space as %20; toString turns it
        // back into a space, so both spellings match.
        QCOMPARE(QUrl(calls[1][0]).toString(), QStringLiteral("http://src.localhost/pics/photo.jpg?a=b c"));
        QTRY_COMPARE(fnOpeningAddresses(), 0);

        // An empty address panel does nothing.
        fm->prSetTextOne(5, 5);
        QCOMPARE(fm->sbStatus->panelText(1), QString());
        fm->opToClipboard->trigger();
        fm->opOpenInBrowser->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://src.localhost/pics/view.png"));
        QCOMPARE(fnOpeningAddresses(), 0);
        QCOMPARE(opener.calls().size(), 2);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void browserFailureIsTold_data()
    {
        QTest::addColumn<bool>("missing");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<bool>("reached");
        QTest::addColumn<bool>("told");
        // Holds markup, a semicolon, a command substitution and both kinds of quotes, so any step
        // that interprets the address instead of passing it on changes it or leaves a trace.
        const QByteArray odd = "http://src.localhost/pics/<b>a b</b>;$(touch x)'\".jpg";
        QTest::newRow("no xdg-open") << true << 0 << odd << false << true;
        QTest::newRow("xdg-open fails") << false << 4 << odd << true << true;
        QTest::newRow("xdg-open opens") << false << 0 << odd << true << false;
        // Too long for one argument: the opener does not start, and the box shows the
        // address's beginning.
        QTest::newRow("megabyte address")
            << false << 0 << QByteArray("http://src.localhost/") + QByteArray(1 << 20, 'a') << false << true;
    }

    void browserFailureIsTold()
    {
        QFETCH(bool, missing);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, address);
        QFETCH(bool, reached);
        QFETCH(bool, told);
        fill({address});
        fm->prSetTextOne(0, 0);
        QCOMPARE(fm->sbStatus->panelText(1), QString::fromUtf8(address));
        TFakeOpener opener(exitCode, missing);
        fm->opOpenURLToBrowser->trigger();
        QTRY_COMPARE(fnOpeningAddresses(), 0);
        QCoreApplication::processEvents();

        const QList<QStringList> calls = opener.calls();
        if (!reached) {
            QVERIFY(calls.isEmpty());
        } else {
            // One argument, whatever the address holds; no shell saw it.
            QCOMPARE(calls.size(), 1);
            QCOMPARE(calls[0].size(), 1);
            QCOMPARE(QUrl(calls[0][0]), QUrl(QString::fromUtf8(address), QUrl::TolerantMode));
            QVERIFY(!QFile::exists(QStringLiteral("x")));
        }
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QCOMPARE(box != nullptr, told);
        if (!told)
            return;
        const QString lead = QStringLiteral("Не удалось открыть адрес в броузере: ");
        const QString shown = QString::fromUtf8(address);
        // The box says what to install, with or without xdg-open.
        const QString advice = missing ? QStringLiteral("Программа xdg-open не найдена: установите пакет xdg-utils.")
                                       : QStringLiteral("Программа xdg-open (пакет xdg-utils) не нашла, чем открыть.");
        if (shown.size() <= 2000) {
            QCOMPARE(box->text(), lead + shown + QLatin1Char('\n') + advice);
        } else {
            // The box keeps to the screen; the address as far as it is told is behind "Подробнее",
            // with what to install.
            QVERIFY(box->text().startsWith(lead + shown.left(10)));
            QVERIFY(box->text().size() < 500);
            QVERIFY(box->detailedText().startsWith(lead + shown.left(2000)));
            QVERIFY(box->detailedText().endsWith(QLatin1Char('\n') + advice));
            QVERIFY(box->detailedText().size() < lead.size() + 2010 + advice.size());
            QVERIFY(box->screen()->availableGeometry().contains(box->frameGeometry()));
        }
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->windowTitle(), QStringLiteral("Lumora"));
        // OK, and "Подробнее" where the text was cut.
        QCOMPARE(box->buttons().size(), shown.size() <= 2000 ? 1 : 2);
        // Esc ends it like OK, and the window takes keys again.
        QTest::keyClick(box, Qt::Key_Escape);
        QTRY_COMPARE(QApplication::activeModalWidget(), nullptr);
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after its body;
// without it the functions that Q_OBJECT declares would be undefined at link time.
LUMORA_TEST_MAIN(TestSaving)
#include "test_saving.moc"
