/*
 * Runs the Lumora main window, the save dialog and the about window inside one QApplication and
 * checks what the desktop sees of them. main hands Qt a command line with options in it, installs
 * the translations and then gives the test object to Qt Test. The save dialog is driven once,
 * before the tests, and its texts are kept in a map that the data-driven text test reads. The
 * window tests share a settings file whose path comes from the test executable, so those about the
 * window's place write or remove it before they build a window. The last test instead starts the
 * built program as a child process and reads its standard error.
 */
#include "DialogDriver.h"
#include "ExecutableFixtures.h"
#include "WindowFixture.h"

#include "app/Application.h"
#include "app/unAbout.h"
#include "app/unLumora.h"
#include "platform/io/SettingsFile.h"
#include "platform/ui/SaveDialog.h"
#include "platform/ui/StatusBar.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

// What a desktop user meets beyond the program's own rules: the command line, Qt's texts in
// Russian, the window icon, the size grip and the window's place kept in the settings.
class TestDesktop : public QObject
{
    Q_OBJECT

    TDialogDriver driver;
    // Made in initTestCase and deleted with the test object, which also removes the picture and
    // the made-up executable written into it.
    std::unique_ptr<QTemporaryDir> dir;
    // Texts of the save dialog and of its overwrite question, by the widget that showed them.
    QMap<QString, QString> dialogTexts;

    // Derived from the running test executable, so the windows built in this process and the
    // checks here use the same file. Needs the application object to exist.
    static QString settingsPath() { return fnSettingsLocation(QCoreApplication::applicationFilePath()); }

    // A button without text, one that shows just an icon, is known by its tooltip. A widget that
    // is neither a label nor a button gives an empty string.
    static QString widgetText(QWidget *w)
    {
        if (auto *label = qobject_cast<QLabel *>(w))
            return label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            return button->text().isEmpty() ? button->toolTip() : button->text();
        return QString();
    }

    // Opens the save dialog on an existing file, notes its texts, confirms, notes the
    // overwrite question's texts, answers no and leaves the dialog.
    void recordSaveDialog()
    {
        const QString existing = dir->filePath(QStringLiteral("кот.bmp"));
        {
            // The overwrite question comes up only for a file that exists. The inner scope closes
            // the file before the dialog looks at the folder.
            QFile f(existing);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("BM");
        }
        TSaveDialog sd;
        sd.title = QStringLiteral("Файл для сохранения картинки");
        sd.filter = QStringLiteral("Рисунок BMP|*.bmp");
        sd.defaultExt = QStringLiteral("bmp");
        sd.fileName = existing;
        // An alias of the member, not of a local, so the reference held by the timer's callback
        // below still holds after the outer callback has returned.
        QMap<QString, QString> &texts = dialogTexts;
        // Has to be set up before execute, which blocks in the dialog's own event loop until the
        // dialog is left.
        driver.handleNext([&texts](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            texts.insert(QStringLiteral("title"), dialog->windowTitle());
            // These are the object names Qt gives the widgets of its own file dialog. A widget
            // that is not found adds no entry, and the row that asks for it then fails by name in
            // qtTextsAreRussian.
            for (const char *name : {"lookInLabel", "fileNameLabel", "fileTypeLabel", "backButton", "forwardButton",
                                     "toParentButton", "newFolderButton", "listModeButton", "detailModeButton"})
                if (auto *w = dialog->findChild<QWidget *>(QLatin1String(name)))
                    texts.insert(QLatin1String(name), widgetText(w));
            if (auto *box = dialog->findChild<QDialogButtonBox *>()) {
                for (QAbstractButton *b : box->buttons())
                    texts.insert(box->buttonRole(b) == QDialogButtonBox::AcceptRole ? QStringLiteral("accept")
                                                                                    : QStringLiteral("reject"),
                                 b->text());
            }
            // The accept call below opens the overwrite question in a nested event loop and does
            // not return until it is answered. Only something that runs inside that loop can read
            // the question, so the timer must be started before accept. As a child of the dialog
            // it goes away with it.
            auto *poll = new QTimer(dialog);
            QObject::connect(poll, &QTimer::timeout, [poll, dialog, &texts] {
                auto *question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                // Until the question is up, the active modal widget is the file dialog itself and
                // the cast gives null; the next tick looks again.
                if (!question || question == static_cast<QWidget *>(dialog) || !question->isVisible())
                    return;
                // Stopped before the click, so that a later tick cannot record or answer the
                // question a second time.
                poll->stop();
                texts.insert(QStringLiteral("question"), question->text());
                texts.insert(QStringLiteral("yes"), question->button(QMessageBox::Yes)->text());
                texts.insert(QStringLiteral("no"), question->button(QMessageBox::No)->text());
                question->button(QMessageBox::No)->click();
                // Answering no leaves the file dialog open. The rejection is queued so that it
                // runs once the question's click has been dealt with, and it is dropped if the
                // dialog is gone by then.
                QTimer::singleShot(0, dialog, &QDialog::reject);
            });
            poll->start(10);
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("кот.bmp"));
            // QFileDialog declares its accept protected, while QDialog's is public. The cast makes
            // the call legal, and being virtual it still runs the file dialog's version with its
            // overwrite check.
            static_cast<QDialog *>(dialog)->accept();
        });
        QVERIFY(!sd.execute(nullptr));
    }

private slots:
    void initTestCase()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // A file left by an interrupted run would give the windows a saved place and break the
        // tests that expect the layout's size.
        QFile::remove(settingsPath());
        recordSaveDialog();
    }

    void cleanupTestCase() { QFile::remove(settingsPath()); }

    // The test's own application object was given "-reverse -platform minimal" the way the
    // program gives its command line to Qt.
    void qtOptionsOnTheCommandLineDoNothing()
    {
        // Just the program name is left of the four arguments. That alone proves little, because
        // Qt also strips the options it obeys; the checks of direction and platform below show
        // that they had no effect.
        QCOMPARE(QCoreApplication::arguments().size(), 1);
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
        TfmLumora fm;
        QCOMPARE(fm.layoutDirection(), Qt::LeftToRight);
        QCOMPARE(fm.sbStatus->layoutDirection(), Qt::LeftToRight);
        QVERIFY(QGuiApplication::platformName() != QLatin1String("minimal"));
    }

    void environmentStillChoosesThePlatform()
    {
        // The variable may carry options after the platform's name, as in name:option=1, so just
        // the part before the first colon is compared.
        const QString wanted = qEnvironmentVariable("QT_QPA_PLATFORM");
        if (wanted.isEmpty())
            QSKIP("QT_QPA_PLATFORM is not set for this run");
        QCOMPARE(QGuiApplication::platformName(), wanted.section(QLatin1Char(':'), 0, 0));
    }

    void qtTextsAreRussian_data()
    {
        // The first column is a key of dialogTexts as recordSaveDialog stored it. The ampersands
        // in the expected texts mark the keyboard shortcut and are part of what Qt returns.
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("expected");
        // The program's own title stays as it is.
        QTest::newRow("title") << "title" << QStringLiteral("Файл для сохранения картинки");
        QTest::newRow("save button") << "accept" << QStringLiteral("&Сохранить");
        QTest::newRow("cancel button") << "reject" << QStringLiteral("Отмена");
        QTest::newRow("look in") << "lookInLabel" << QStringLiteral("Перейти к:");
        QTest::newRow("file name") << "fileNameLabel" << QStringLiteral("&Имя файла:");
        QTest::newRow("file type") << "fileTypeLabel" << QStringLiteral("Типы файлов:");
        QTest::newRow("back") << "backButton" << QStringLiteral("Назад");
        QTest::newRow("new folder") << "newFolderButton" << QStringLiteral("Создать папку");
        QTest::newRow("overwrite question") << "question" << QStringLiteral("кот.bmp уже существует.\nЗаменить его?");
        QTest::newRow("yes") << "yes" << QStringLiteral("&Да");
        QTest::newRow("no") << "no" << QStringLiteral("&Нет");
    }

    void qtTextsAreRussian()
    {
        QFETCH(QString, what);
        QFETCH(QString, expected);
        // A text that was never recorded fails here with the list of recorded keys, instead of as
        // a puzzling comparison with an empty string.
        QVERIFY2(dialogTexts.contains(what), qPrintable(QStringList(dialogTexts.keys()).join(u' ')));
        QCOMPARE(dialogTexts.value(what), expected);
    }

    void windowsCarryTheProgramIcon()
    {
        // Compared as a list, so the order of the sizes counts as well as their presence.
        const QList<QSize> sizes{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};
        TfmLumora fm;
        QCOMPARE(fm.windowIcon().availableSizes(), sizes);
        // The test has no build information of its own; the window reads a made-up one.
        TElfFixture program;
        program.stamp = fnPackDosDateTime(2010, 9, 20, 14, 30, 16);
        program.version = TVersionWords{0x00010001, 0, 0x00010001, 0};
        // The file is set through a static method, so the setting is not tied to one window. It
        // has to be in place before the about window is built, and it is replaced straight after.
        TfmAbout::prSetExecutableFile(fnWriteFixture(dir->path(), QStringLiteral("lumora"), fnMakeElfFile(program)));
        TfmAbout about(&fm);
        TfmAbout::prSetExecutableFile(QString());
        QCOMPARE(about.windowIcon().availableSizes(), sizes);
        QCOMPARE(QGuiApplication::windowIcon().availableSizes(), sizes);
        // Drawn, not empty: the tile's blue glass in the middle of its left edge.
        const QImage small = fm.windowIcon().pixmap(QSize(16, 16)).toImage();
        QVERIFY(small.pixelColor(2, 8).alpha() == 255 && small.pixelColor(2, 8).blue() > 150);
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("org.orvendel.Lumora"));
    }

    // The small sizes are drawn for their size: whole pixels, a palette of a few colours,
    // no blur of a scaled-down picture.
    void theSmallIconsAreDrawnPixelByPixel()
    {
        for (int size : {16, 24}) {
            const QImage icon(QStringLiteral(":/resources/icon/%1.png").arg(size));
            QCOMPARE(icon.size(), QSize(size, size));
            QSet<QRgb> colours;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    const QRgb pixel = icon.pixel(x, y);
                    // Smooth scaling leaves half-transparent edge pixels and many in-between
                    // colours. The first are caught here, the second by the count of distinct
                    // opaque colours after the loops.
                    QVERIFY2(qAlpha(pixel) == 0 || qAlpha(pixel) == 255, qPrintable(QString::number(size)));
                    if (qAlpha(pixel) == 255)
                        colours.insert(pixel);
                }
            QVERIFY2(colours.size() <= 20, qPrintable(QString::number(size)));
        }
    }

    void sizeGripResizesTheWindow_data()
    {
        QTest::addColumn<QSize>("start");
        QTest::addColumn<bool>("onGrip");
        QTest::addColumn<QPoint>("drag");
        QTest::addColumn<QSize>("expected");
        // The expected size is the start plus the drag: 512 + 60 = 572 and 488 + 40 = 528. In the
        // minimum row the width would be 600 - 200 = 400 and is held at 512, while the height
        // still follows to 520 - 10 = 510.
        QTest::newRow("grow") << QSize(512, 488) << true << QPoint(60, 40) << QSize(572, 528);
        QTest::newRow("shrink") << QSize(640, 600) << true << QPoint(-50, -70) << QSize(590, 530);
        QTest::newRow("not below the minimum") << QSize(600, 520) << true << QPoint(-200, -10) << QSize(512, 510);
        QTest::newRow("outside the grip") << QSize(512, 488) << false << QPoint(60, 40) << QSize(512, 488);
    }

    void sizeGripResizesTheWindow()
    {
        QFETCH(QSize, start);
        QFETCH(bool, onGrip);
        QFETCH(QPoint, drag);
        QFETCH(QSize, expected);
        TfmLumora fm;
        fm.resize(start);
        fm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fm));
        // The window system may apply the size late. The press point is worked out from the bar's
        // size, so that size must have settled first.
        QTRY_COMPARE(fm.size(), start);
        TStatusBar *bar = fm.sbStatus;
        const QPoint press = onGrip ? QPoint(bar->width() - 4, bar->height() - 4) : QPoint(60, bar->height() / 2);
        // Both moves are measured from this fixed screen point. In the grow row they lie at (30,
        // 20) and (60, 40), and the window must end at 572 x 528; adding the two offsets up would
        // give 602 x 548.
        const QPoint from = bar->mapToGlobal(press);
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, press);
        // The bar moves with the window's lower edge; the pointer moves on the screen.
        QTest::mouseMove(bar, bar->mapFromGlobal(from + drag / 2));
        QTest::mouseMove(bar, bar->mapFromGlobal(from + drag));
        QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, bar->mapFromGlobal(from + drag));
        // The resize may arrive with later events, hence the waiting comparison. The bottom of a
        // QRect is its last row, which is why the bar is then compared with the height minus one.
        QTRY_COMPARE(fm.size(), expected);
        // The window's own layout followed: the status bar still spans the bottom.
        QCOMPARE(bar->geometry().bottom(), fm.height() - 1);
        QCOMPARE(bar->width(), fm.width());
        // Released: moving on does nothing.
        QTest::mouseMove(bar, bar->mapFromGlobal(from + drag + QPoint(30, 30)));
        QCOMPARE(fm.size(), expected);
    }

    // The release went to another window (a dialog came up during the drag): a later
    // drag that starts off the grip does not resize.
    void gripDragEndsWithTheNextPress()
    {
        TfmLumora fm;
        fm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fm));
        TStatusBar *bar = fm.sbStatus;
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() - 4, bar->height() - 4));
        const QPoint elsewhere(60, bar->height() / 2);
        // A second press with no release between them is what the bar sees when the release was
        // lost. This one has to end the drag begun on the grip.
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, elsewhere);
        QTest::mouseMove(bar, elsewhere + QPoint(50, 40));
        // A resize would come with the window system's next events.
        QCoreApplication::processEvents();
        // This is the layout's size, so the test relies on no earlier test having left a window
        // place in the settings.
        QCOMPARE(fm.size(), QSize(512, 488));
        QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, elsewhere + QPoint(50, 40));
    }

    // Replaces the whole file, and has to be called before the window that should read it is
    // built. Although it stands among the slots, Qt Test does not run it as a test, because it
    // takes a parameter.
    static void writeSettings(const QByteArray &text)
    {
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    void windowPlaceIsKept()
    {
        QFile::remove(settingsPath());
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QRect place;
        {
            TfmLumora fm;
            fm.show();
            QVERIFY(QTest::qWaitForWindowExposed(&fm));
            // A first start: the layout's size, centred.
            QCOMPARE(fm.size(), QSize(512, 488));
            QVERIFY((fm.geometry().center() - area.center()).manhattanLength() <= 2);
            fm.cbKeys->setEditText(QStringLiteral("кошки"));
            // Off centre and not of the layout's size, so a restored place cannot be mistaken for
            // the default one.
            fm.setGeometry(QRect(area.topLeft() + QPoint(37, 23), QSize(600, 500)));
            QTRY_COMPARE(fm.size(), QSize(600, 500));
            // Read back from the window rather than taken from the request, since the window
            // system may have adjusted the position.
            place = fm.geometry();
            // The window stays until the program ends; the close writes the settings.
            fm.close();
        }
        // The defaults of -1 and the empty string are never expected values, so a missing key
        // fails instead of passing for a stored one, which matters most for Maximized with its 0.
        TIniFile ini(settingsPath());
        QCOMPARE(ini.readString(QStringLiteral("Options"), QStringLiteral("Keys"), QString()), QStringLiteral("кошки"));
        QCOMPARE(ini.readInteger(QStringLiteral("Window"), QStringLiteral("Left"), -1), place.x());
        QCOMPARE(ini.readInteger(QStringLiteral("Window"), QStringLiteral("Top"), -1), place.y());
        QCOMPARE(ini.readInteger(QStringLiteral("Window"), QStringLiteral("Width"), -1), 600);
        QCOMPARE(ini.readInteger(QStringLiteral("Window"), QStringLiteral("Height"), -1), 500);
        QCOMPARE(ini.readInteger(QStringLiteral("Window"), QStringLiteral("Maximized"), -1), 0);

        TfmLumora again;
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QCOMPARE(again.geometry(), place);
        QVERIFY(!again.isMaximized());
    }

    void aMaximisedWindowComesBackMaximised()
    {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect normal(area.topLeft() + QPoint(20, 30), QSize(540, 500));
        // Stores an ordinary place together with the maximised flag: the window must open
        // maximised and still know the place to go back to.
        writeSettings("[Window]\nLeft=" + QByteArray::number(normal.x()) + "\nTop=" + QByteArray::number(normal.y()) +
                      "\nWidth=540\nHeight=500\nMaximized=1\n");
        {
            TfmLumora fm;
            fm.show();
            QVERIFY(QTest::qWaitForWindowExposed(&fm));
            QTRY_VERIFY(fm.isMaximized());
            QCOMPARE(fm.normalGeometry(), normal);
            fm.close();
        }
        // Closed maximised, it keeps the place it had before.
        TIniFile ini(settingsPath());
        QCOMPARE(ini.readInteger(QStringLiteral("Window"), QStringLiteral("Maximized"), -1), 1);
        QCOMPARE(ini.readInteger(QStringLiteral("Window"), QStringLiteral("Width"), -1), 540);
        QCOMPARE(ini.readInteger(QStringLiteral("Window"), QStringLiteral("Left"), -1), normal.x());
    }

    void aPlaceOffEveryScreenFallsBackToTheLayout_data()
    {
        QTest::addColumn<QByteArray>("window");
        // The first two rows have a usable size but lie off the screen: with Top=-2000 and
        // Height=600 the window would end 1400 pixels above the origin. The other two lack a
        // usable size, and there the whole place is given up, not just the missing part.
        QTest::newRow("far off") << QByteArray("Left=9000\nTop=9000\nWidth=700\nHeight=600\n");
        QTest::newRow("above") << QByteArray("Left=10\nTop=-2000\nWidth=700\nHeight=600\n");
        QTest::newRow("no size") << QByteArray("Left=10\nTop=10\n");
        QTest::newRow("not numbers") << QByteArray("Left=a\nTop=b\nWidth=c\nHeight=d\n");
    }

    void aPlaceOffEveryScreenFallsBackToTheLayout()
    {
        QFETCH(QByteArray, window);
        writeSettings("[Window]\n" + window);
        TfmLumora fm;
        fm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fm));
        // The same outcome as a first start in windowPlaceIsKept: the layout's size, centred, with
        // 2 pixels allowed for rounding.
        QCOMPARE(fm.size(), QSize(512, 488));
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY((fm.geometry().center() - area.center()).manhattanLength() <= 2);
        QVERIFY(area.contains(fm.geometry()));
    }
    // Started from a terminal, the program prints nothing of the browser engine's start
    // unless LUMORA_DEBUG=1 asks for it.
    void quietOnATerminal_data()
    {
        QTest::addColumn<bool>("debug");
        QTest::newRow("quiet") << false;
        QTest::newRow("LUMORA_DEBUG=1") << true;
    }

    void quietOnATerminal()
    {
        QFETCH(bool, debug);
        // A copy in a folder of its own keeps its portable settings there.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString program = folder.filePath(QStringLiteral("lumora"));
        // A link is tried first, and a copy is made only if linking fails. LUMORA_PROGRAM has to
        // be a plain string literal for QStringLiteral to accept it.
        QVERIFY(QFile::link(QStringLiteral(LUMORA_PROGRAM), program) ||
                QFile::copy(QStringLiteral(LUMORA_PROGRAM), program));
        QProcess lumora;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Inherited logging rules could hide the messages or add others, so they are dropped. The
        // home and XDG folders then point into the temporary folder, which keeps the user's own
        // settings and data out of the run.
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        environment.insert(QStringLiteral("HOME"), folder.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
        if (debug)
            environment.insert(QStringLiteral("LUMORA_DEBUG"), QStringLiteral("1"));
        else
            environment.remove(QStringLiteral("LUMORA_DEBUG"));
        lumora.setProcessEnvironment(environment);
        lumora.start(program, {});
        QVERIFY(lumora.waitForStarted());
        // Runs on every way out of the function, a failed check included. Being declared after the
        // process and the folder, it acts before both are destroyed, so the program has ended by
        // the time its folder is removed.
        const auto stop = qScopeGuard([&lumora] {
            lumora.kill();
            lumora.waitForFinished();
        });
        // The engine has started (and told of its start, if it does) once its process runs.
        const auto engineRuns = [pid = lumora.processId()] {
            for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                // Folders in /proc that are not processes, and processes that have just ended,
                // have no stat file to open and are skipped.
                QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
                if (!stat.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray line = stat.readAll();
                // The process name stands in brackets and may itself hold spaces or brackets, so
                // the fields are counted from the last closing one. From "90 (QtWebEngineProc) S
                // 77 ..." this leaves "S 77 ...", where field 1 is the parent's id, 77. The kernel
                // cuts long names short, hence the search for just the beginning.
                const qsizetype close = line.lastIndexOf(')');
                const QList<QByteArray> fields = line.mid(close + 2).split(' ');
                if (line.contains("(QtWebEngine") && fields.size() > 1 && fields[1].toLongLong() == pid)
                    return true;
            }
            return false;
        };
        QString told;
        QTRY_VERIFY_WITH_TIMEOUT(engineRuns(), 30000);
        if (debug) {
            // The condition is evaluated again and again, and each read empties the buffer. Adding
            // to told keeps the earlier pieces, so a message split over two reads is still found.
            QTRY_VERIFY_WITH_TIMEOUT(
                (told += QString::fromUtf8(lumora.readAllStandardError())).contains(QStringLiteral("Init Parameters")),
                30000);
            return;
        }
        // Beyond the moment the report would have come.
        QTest::qWait(1000);
        told += QString::fromUtf8(lumora.readAllStandardError());
        for (const char *line : {"qt.webenginecontext", "Init Parameters", "GL Type", "Sandboxing disabled"})
            QVERIFY2(!told.contains(QLatin1String(line)), qPrintable(told));
        // Matches a line that starts like "[1234:5678:". The multiline option lets the caret match
        // after each line break, not just at the start of the text.
        static const QRegularExpression chromium(QStringLiteral("^\\[\\d+:\\d+:"), QRegularExpression::MultilineOption);
        QVERIFY2(!told.contains(chromium), qPrintable(told));
    }
};

int main(int argc, char *argv[])
{
    prPrepareApplication();
    // The command line a user might give the program, handed to Qt as the program does.
    char reverse[] = "-reverse";
    char platform[] = "-platform";
    char minimal[] = "minimal";
    // The count of 4 passed below leaves out the closing null pointer, as with the argv that main
    // receives.
    char *given[] = {argv[0], reverse, platform, minimal, nullptr};
    TQtArguments qtArguments(4, given);
    // QApplication keeps references to the count and the values it is given, so qtArguments must
    // outlive it; being declared first, it is destroyed last.
    QApplication app(qtArguments.count(), qtArguments.values());
    prSetApplicationTitle();
    // Has to come before the tests run, since initTestCase records the dialog's texts once and
    // later tests just read them.
    prInstallQtTranslations();
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // Qt Test gets the real command line, not the made-up one, so its own options such as the
    // choice of a single test still work.
    TestDesktop tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_desktop.moc"
