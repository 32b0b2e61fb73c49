/*
 * Drives the About window through the main window's button handler and checks its texts, its
 * place, the keys and clicks that close it, its links and its reports of a bad executable. The
 * handler runs a modal loop and returns once the window is gone, so a test first queues an action
 * with the driver, then calls the handler, and compares afterwards what the action copied into
 * locals. One main window serves all the tests, and fixture executables written to a temporary
 * folder stand in for the program's own file where a test needs a known version or date. After
 * each test the cleanup drops that substitution and the driver's queue.
 */
#include "app/EffectLabel.h"
#include "app/unAbout.h"
#include "app/unLumora.h"
#include "core/ExecutableInfo.h"
#include "platform/ui/OpenAddress.h"
#include "platform/ui/Panel.h"
#include "platform/ui/SpeedButton.h"

#include "DialogDriver.h"
#include "ExecutableFixtures.h"
#include "FakeOpener.h"
#include "TestMain.h"
#include "Waits.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

namespace
{

// What the About window showed while it was open.
struct TSeen {
    // Turns null when the window is destroyed, also in copies of this struct, so that a test can
    // see after the loop that the handler freed it.
    QPointer<TfmAbout> window;
    bool onlyOne = false; // the one About window its owner had
    QString title;
    QString version;
    QWidget *owner = nullptr;
    QSize clientSize;
    bool tool = false;
    QPoint centre;
    QRect place; // with its frame
};

// To be run from a driver action, while the modal loop is running: it copies what the tests
// compare into plain values, because the window and its labels are gone once the handler has
// returned.
TSeen fnSeeAndClose(QWidget *modal)
{
    TSeen seen;
    seen.window = qobject_cast<TfmAbout *>(modal);
    // A window without an owner gives an empty list, so that `onlyOne` stays false and no null
    // parent is followed.
    const QList<TfmAbout *> open =
        modal->parentWidget() ? modal->parentWidget()->findChildren<TfmAbout *>() : QList<TfmAbout *>();
    // The size is tested first, since first() may not be called on an empty list.
    seen.onlyOne = open.size() == 1 && open.first() == modal;
    seen.title = modal->windowTitle();
    seen.owner = modal->parentWidget();
    seen.clientSize = modal->size();
    // Qt's window types share bits (Qt::Tool holds all those of Qt::Dialog), so the whole masked
    // type is compared; a test for common bits would take a dialog for a tool window.
    seen.tool = (modal->windowFlags() & Qt::WindowType_Mask) == Qt::Tool;
    // The centre is that of the window without its frame, while `place` below includes the frame,
    // as staying whole on the screen requires.
    seen.centre = modal->geometry().center();
    seen.place = modal->frameGeometry();
    // For a modal window of another class the version stays empty, and the caller's comparison
    // fails instead of a null pointer being followed.
    if (seen.window)
        seen.version = seen.window->lbVersion->text();
    // Sent last, after everything has been read, because it ends the modal loop.
    QTest::keyClick(modal, Qt::Key_Escape);
    return seen;
}

} // namespace

class TestAbout : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TfmLumora> main;
    QTemporaryDir dir;
    // Its actions close the windows they are given; checks belong after the modal loop
    // has returned.
    TDialogDriver driver;

    // Opens the About window through the main window's button handler.
    TSeen prOpenAndClose()
    {
        // The action writes here by reference; that holds because the handler returns only after
        // the loop, while this local still lives. If no window came, the defaults are returned and
        // the cleanup reports the unanswered action.
        TSeen seen;
        driver.handleNext([&](QWidget *modal) { seen = fnSeeAndClose(modal); });
        main->sbAboutClick();
        return seen;
    }

private slots:
    void initTestCase()
    {
        // Shown and waited for, since the tests of position compare real places on the screen.
        main = std::make_unique<TfmLumora>();
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
    }

    // The check comes last because QVERIFY2 returns from the function when it fails: made earlier,
    // it would leave the driver and the substituted file to the next test. The answer is taken
    // before the driver is cleared.
    void cleanup()
    {
        const bool answered = driver.allAnswered();
        driver.disarm();
        driver.clear();
        // The substituted path is set through the class, not through a window, so it would outlast
        // the test that set it.
        TfmAbout::prSetExecutableFile(QString());
        QVERIFY2(answered, "a window to be answered never came");
    }

    void cleanupTestCase() { main.reset(); }

    void theButtonOpensTheWindowWithTheProgramsVersionAndBuildTime()
    {
        QVERIFY(main->findChildren<TfmAbout *>().isEmpty());
        const TSeen seen = prOpenAndClose();
        QVERIFY(seen.onlyOne);
        QCOMPARE(seen.title, QStringLiteral("О программе"));
        QCOMPARE(seen.owner, main.get());
        QCOMPARE(seen.clientSize, QSize(307, 208));
        QVERIFY(seen.tool);
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        // Over the main window, which is centred on the screen at start.
        QVERIFY2((seen.centre - screenCentre).manhattanLength() <= 4, "centred on the screen");

        // No file is substituted here, so the window reads the running test program, and the
        // expected time is taken from the same file.
        const QDateTime built = fnGetBuildTime(QCoreApplication::applicationFilePath());
        // Guards against a wrong time that both sides would share: the test program must have been
        // built within the last day.
        QVERIFY(built > QDateTime::currentDateTime().addDays(-1));
        QCOMPARE(seen.version, QStringLiteral("Версия 1.1 от ") + fnDateTimeToText(built));
        // Closed by the modal loop's end and freed by the handler.
        QVERIFY(seen.window.isNull());
        QVERIFY(main->findChildren<TfmAbout *>().isEmpty());
    }

    void theWindowOpensOverTheMainWindowWholeOnTheScreen()
    {
        const QPoint before = main->pos();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // In a corner the About window cannot be centred on the main window and stay whole:
        // it keeps to the screen, as near the centre as it can.
        const QSize outer = main->frameGeometry().size();
        // The second corner puts the frame's last pixel on the area's last one. QRect's
        // bottomRight() is left + width - 1, hence the added (1, 1): with an area 1280 wide from 0
        // and a frame 400 wide, x = 1279 - 400 + 1 = 880, and the window covers 880 to 1279.
        for (const QPoint corner :
             {area.topLeft(), area.bottomRight() - QPoint(outer.width(), outer.height()) + QPoint(1, 1)}) {
            main->move(corner);
            // The window manager may carry out a move later, so the place is polled for; the About
            // window must not open before the main window has arrived.
            QTRY_COMPARE(main->pos(), corner);
            const TSeen seen = prOpenAndClose();
            QVERIFY2(area.contains(seen.place), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                               .arg(seen.place.x())
                                                               .arg(seen.place.y())
                                                               .arg(seen.place.width())
                                                               .arg(seen.place.height())));
            // Being whole on the screen is not enough: a window at the far side would pass that
            // too, so it must also overlap the main window.
            QVERIFY(seen.place.intersects(main->frameGeometry()));
        }
        // Elsewhere, centred on it.
        main->move(area.topLeft() + QPoint(100, 50));
        QTRY_COMPARE(main->pos(), area.topLeft() + QPoint(100, 50));
        const TSeen seen = prOpenAndClose();
        // The sum of both offsets may be 2 pixels, which leaves room for rounding when the two
        // sizes differ in parity.
        QVERIFY((seen.place.center() - main->frameGeometry().center()).manhattanLength() <= 2);
        // The other tests use the same main window, so it goes back to where it was.
        main->move(before);
        QTRY_COMPARE(main->pos(), before);
    }

    void eachOpeningMakesAndFreesItsOwnWindow()
    {
        int destroyed = 0;
        QString lines[2];
        for (int i = 0; i < 2; ++i) {
            QPointer<TfmAbout> window;
            // Capturing `i` and `window` by reference is sound because the action runs inside the
            // handler's call below, within the same round of the loop.
            driver.handleNext([&](QWidget *modal) {
                window = qobject_cast<TfmAbout *>(modal);
                QObject::connect(modal, &QObject::destroyed, [&destroyed] { ++destroyed; });
                lines[i] = fnSeeAndClose(modal).version;
            });
            main->sbAboutClick();
            // Checked as soon as the handler returns, with no events processed between: the window
            // must be destroyed by then, not left for a later deletion. The count is 1 after the
            // first opening and 2 after the second.
            QCOMPARE(destroyed, i + 1);
            QVERIFY(window.isNull());
        }
        // Without this, two empty lines would pass the comparison that follows.
        QVERIFY(lines[0].startsWith(QStringLiteral("Версия 1.1 от ")));
        QCOMPARE(lines[1], lines[0]);
        QVERIFY(main->findChildren<TfmAbout *>().isEmpty());
    }

    // Both openings read the same path, whose content is replaced between them; a version or date
    // remembered from the first would show in the second.
    void theFileIsReadAnewAtEveryOpening()
    {
        TPeFixture first;
        // The third word holds the major number in its high half and the minor in its low half: (2
        // << 16) | 0 is shown as "2.0", and (3 << 16) | 7 below as "3.7".
        first.version = TVersionWords{0, 0, (2u << 16) | 0, 0};
        first.stamp = fnPackDosDateTime(2010, 9, 20, 0, 0, 0);
        const QString file = fnWriteFixture(dir.path(), QStringLiteral("program.exe"), fnMakePeFile(first));
        TfmAbout::prSetExecutableFile(file);
        const QString before = prOpenAndClose().version;

        TPeFixture second = first;
        second.version = TVersionWords{0, 0, (3u << 16) | 7, 0};
        // DOS times count seconds in steps of two, so an even number is used: 6 is stored as 3 and
        // comes back as 6.
        second.stamp = fnPackDosDateTime(2011, 1, 2, 3, 4, 6);
        fnWriteFixture(dir.path(), QStringLiteral("program.exe"), fnMakePeFile(second));
        const QString after = prOpenAndClose().version;

        // QDateTime takes midnight when given a valid date and a null time, which matches the
        // stamp's 0:00:00.
        QCOMPARE(before, QStringLiteral("Версия 2.0 от ") + fnDateTimeToText(QDateTime(QDate(2010, 9, 20), QTime())));
        QCOMPARE(after,
                 QStringLiteral("Версия 3.7 от ") + fnDateTimeToText(QDateTime(QDate(2011, 1, 2), QTime(3, 4, 6))));
    }

    void noVersionInformationLeavesTwoSpaces()
    {
        TPeFixture f; // no version resource
        TfmAbout::prSetExecutableFile(fnWriteFixture(dir.path(), QStringLiteral("bare.exe"), fnMakePeFile(f)));
        // The empty version leaves the space before it and the one after it side by side. The date
        // and time are those a fixture has when its stamp is not set.
        QCOMPARE(prOpenAndClose().version,
                 QStringLiteral("Версия  от ") + fnDateTimeToText(QDateTime(QDate(2010, 9, 20), QTime(14, 30, 16))));
    }

    void aBadExecutableIsReportedAndTheWindowShownWithItsLayoutText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("report");
        QTest::addColumn<bool>("whole"); // the report is exactly this text, or contains it
        TPeFixture badDate;
        // Month 13 and hour 24 are both out of range yet fit their bit fields (4 and 5 bits), so
        // they reach the reader unchanged. The report expected is the date's, which shows that the
        // date is examined before the time.
        badDate.stamp = fnPackDosDateTime(2010, 13, 20, 24, 0, 0);
        QTest::newRow("bad date") << fnMakePeFile(badDate) << QStringLiteral("Invalid argument to date encode.")
                                  << true;
        TPeFixture badTime;
        // Minute 60 fits the six bits it is stored in, and the date is valid, so the time alone is
        // refused.
        badTime.stamp = fnPackDosDateTime(2010, 9, 20, 12, 60, 0);
        QTest::newRow("bad time") << fnMakePeFile(badTime) << QStringLiteral("Invalid argument to time encode.")
                                  << true;
        TPeFixture noResources;
        noResources.resourceSectionName = ".data";
        QTest::newRow("no .rsrc") << fnMakePeFile(noResources) << QStringLiteral("«.rsrc»") << false;
        QTest::newRow("not an executable") << QByteArray("plain text") << QStringLiteral("PE или ELF") << false;
    }

    // Two modal windows come one after the other in a single call of the handler: first the box
    // with the report, then the About window, which must open all the same.
    void aBadExecutableIsReportedAndTheWindowShownWithItsLayoutText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, report);
        QFETCH(bool, whole);
        TfmAbout::prSetExecutableFile(fnWriteFixture(dir.path(), QStringLiteral("bad.exe"), bytes));

        QString reportTitle, reportText;
        TSeen seen;
        driver.handleNext([&](QWidget *box) {
            reportTitle = box->windowTitle();
            // A window of another kind leaves the text empty, and the check after the loop fails.
            if (auto *messageBox = qobject_cast<QMessageBox *>(box))
                reportText = messageBox->text();
            // Queued before the box is closed, so that an action is ready when the About window
            // follows it.
            driver.handleNext([&](QWidget *modal) { seen = fnSeeAndClose(modal); });
            QTest::keyClick(box, Qt::Key_Escape);
        });
        main->sbAboutClick();

        QCOMPARE(reportTitle, QStringLiteral("Lumora"));
        QVERIFY2(whole ? reportText == report : reportText.contains(report), qPrintable(reportText));
        // Nothing read from the bad file may reach the label, not even the valid part of a
        // half-bad stamp: it keeps the text of its layout.
        QCOMPARE(seen.version, QStringLiteral("Версия 1.0 от 20.09.2010"));
        QVERIFY(seen.window.isNull());
    }

    void escAndEnterCloseWhateverTheModifiers_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Esc") << int(Qt::Key_Escape) << int(Qt::NoModifier) << true;
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
        QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << true;
        QTest::newRow("Ctrl+Esc") << int(Qt::Key_Escape) << int(Qt::ControlModifier) << true;
        QTest::newRow("Alt+Enter") << int(Qt::Key_Return) << int(Qt::AltModifier) << true;
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << false;
        QTest::newRow("O") << int(Qt::Key_O) << int(Qt::NoModifier) << false;
        QTest::newRow("Alt+F4 is the window manager's") << int(Qt::Key_F4) << int(Qt::AltModifier) << false;
        QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier) << false;
    }

    void escAndEnterCloseWhateverTheModifiers()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, closes);
        bool closedByKey = false;
        bool closedOnLabel = false;
        driver.handleNext([&](QWidget *modal) {
            auto *window = qobject_cast<TfmAbout *>(modal);
            QTest::keyClick(modal, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            // Closing only hides the window at this point; the handler frees it after the loop, so
            // it can still be asked.
            closedByKey = !modal->isVisible();
            // Reached by the keys that must not close the window; they are tried once more on a
            // label. For the closing keys this is skipped, so `closedOnLabel` is expected to be
            // false in every row.
            if (modal->isVisible()) {
                // The window previews keys meant for its controls too.
                QTest::keyClick(window->lbName, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
                closedOnLabel = !modal->isVisible();
            }
            // A window still open is closed with its button, or the loop would not end and the
            // handler would not return.
            if (modal->isVisible())
                window->sbOK->click();
        });
        main->sbAboutClick();
        QCOMPARE(closedByKey, closes);
        QCOMPARE(closedOnLabel, false);
        QVERIFY(main->findChildren<TfmAbout *>().isEmpty());
    }

    void okButtonCloses()
    {
        bool closed = false;
        driver.handleNext([&](QWidget *modal) {
            QTest::mouseClick(qobject_cast<TfmAbout *>(modal)->sbOK, Qt::LeftButton);
            closed = !modal->isVisible();
            // Ends the loop when the button did not, so that the test fails at its check instead
            // of hanging.
            if (!closed)
                modal->close();
        });
        main->sbAboutClick();
        QVERIFY(closed);
    }

    void theLinksOpenExactlyTheirAddresses()
    {
        TFakeOpener opener;
        QString site, email;
        bool stayedOpen = false;
        driver.handleNext([&](QWidget *modal) {
            auto *window = qobject_cast<TfmAbout *>(modal);
            // The texts are copied now, because the labels go with the window before the
            // comparisons are made.
            site = window->lbSite->text();
            email = window->lbEMail->text();
            QTest::mouseClick(window->lbSite, Qt::LeftButton);
            // Each opener runs on its own; the first has written before the second starts.
            fnWaitFor([&] { return opener.calls().size() == 1; });
            QTest::mouseClick(window->lbEMail, Qt::LeftButton);
            fnWaitFor([&] { return opener.calls().size() == 2; });
            // Other buttons and the labels without a link open nothing.
            QTest::mouseClick(window->lbSite, Qt::RightButton);
            QTest::mouseClick(window->lbFirma, Qt::LeftButton);
            QTest::mouseClick(window->lbName, Qt::LeftButton);
            // Waits until no opener is under way, so that a call wrongly started by the last three
            // clicks would be among those counted below.
            fnWaitFor([] { return fnOpeningAddresses() == 0; });
            // Still the active modal window: the links neither closed it nor brought a message box
            // over it.
            stayedOpen = modal->isVisible() && QApplication::activeModalWidget() == modal;
            modal->close();
        });
        main->sbAboutClick();

        QCOMPARE(site, QStringLiteral("http://www.orvendel.example/"));
        QCOMPARE(email, QStringLiteral("lumora@orvendel.example"));
        const QList<QStringList> calls = opener.calls();
        QCOMPARE(calls.size(), 2);
        // Each call must have exactly one argument; the mail address gets a "mailto:" that its
        // label does not show.
        QCOMPARE(calls[0], QStringList{site});
        QCOMPARE(calls[1], QStringList{QStringLiteral("mailto:") + email});
        QVERIFY(stayedOpen);
    }

    // The two rows cover both links and both kinds of failure, one of each at a time.
    void aLinkThatCannotBeOpenedIsTold_data()
    {
        QTest::addColumn<bool>("missing");
        QTest::addColumn<bool>("site");
        QTest::newRow("site, no xdg-open") << true << true;
        QTest::newRow("mail, xdg-open fails") << false << false;
    }

    void aLinkThatCannotBeOpenedIsTold()
    {
        QFETCH(bool, missing);
        QFETCH(bool, site);
        TFakeOpener opener(3, missing);
        QString expected, told, title;
        bool overAbout = false;
        driver.handleNext([&](QWidget *modal) {
            auto *window = qobject_cast<TfmAbout *>(modal);
            // Put together here, while the labels whose texts it needs still exist.
            expected = QStringLiteral("Не удалось открыть адрес в броузере: ") +
                       (site ? window->lbSite->text() : QStringLiteral("mailto:") + window->lbEMail->text()) +
                       (missing ? QStringLiteral("\nПрограмма xdg-open не найдена: установите пакет xdg-utils.")
                                : QStringLiteral("\nПрограмма xdg-open (пакет xdg-utils) не нашла, чем открыть."));
            QTest::mouseClick(site ? window->lbSite : window->lbEMail, Qt::LeftButton);
            // The box comes over the About window, which stays.
            fnWaitFor([modal] { return QApplication::activeModalWidget() != modal; });
            // If no box came, the cast gives null, the texts stay empty and the comparisons after
            // the loop fail.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                told = box->text();
                title = box->windowTitle();
                overAbout = box->parentWidget() == modal;
                // The box is closed before the About window beneath it, the inner modal window
                // first.
                box->close();
            }
            modal->close();
        });
        main->sbAboutClick();
        QCOMPARE(told, expected);
        QCOMPARE(title, QStringLiteral("Lumora"));
        QVERIFY(overAbout);
        // With the program missing nothing could run, so no call is recorded; otherwise it ran
        // once and failed.
        QCOMPARE(opener.calls().size(), missing ? 0 : 1);
    }

    void theLabelsKeepTheirPlacesFontsAndEffectsAndAreNotClipped()
    {
        // Made directly and not shown: places, fonts and size hints can be read without a modal
        // loop, so no driver action is needed. Leaving the scope destroys it and takes it off its
        // owner's children.
        TfmAbout window(main.get());
        using Style = TEffectLabel::TTextStyle;
        struct Row {
            TEffectLabel *label;
            QPoint place;
            int pixels;
            bool underline;
            Style style;
        };
        const Row rows[] = {
            {window.lbFirma, {80, 8}, 27, false, Style::Shadow},
            {window.lbName, {8, 40}, 27, false, Style::RecessedLight},
            {window.lbVersion, {16, 112}, 15, false, Style::Shadow},
            {window.lbSite, {16, 136}, 15, true, Style::RecessedLight},
            {window.lbEMail, {16, 168}, 15, true, Style::RecessedLight},
        };
        const QRect client(0, 0, 307, 208);
        QCOMPARE(window.pnAbout->geometry(), client);
        for (const Row &row : rows) {
            // Given with each check, since a failure's line number would not tell which label's
            // row it was.
            const QString name = row.label->objectName();
            QVERIFY2(row.label->pos() == row.place, qPrintable(name));
            QVERIFY2(row.label->font().pixelSize() == row.pixels, qPrintable(name));
            QVERIFY2(row.label->font().bold(), qPrintable(name));
            QVERIFY2(row.label->font().underline() == row.underline, qPrintable(name));
            // QFont's family() is the name asked for, so this holds also where the system
            // substitutes another font.
            QVERIFY2(row.label->font().family() == QStringLiteral("Times New Roman"), qPrintable(name));
            QVERIFY2(row.label->textStyle() == row.style, qPrintable(name));
            QVERIFY2(!row.label->autoFillBackground(), qPrintable(name));
            // Text and effect fit the label, and the label fits the window.
            const QSize needed = row.label->sizeHint();
            QVERIFY2(needed.width() <= row.label->width() && needed.height() <= row.label->height(), qPrintable(name));
            QVERIFY2(client.contains(row.label->geometry()), qPrintable(name));
        }
        // The label starts at x = 16, so it ends at 289, level with the right edge of the button
        // (208 + 81).
        QCOMPARE(window.lbVersion->width(), 273);
        QCOMPARE(window.sbOK->geometry(), QRect(208, 168, 81, 30));
        QCOMPARE(window.sbOK->text(), QStringLiteral("ОК"));
        QVERIFY(!window.lbSite->geometry().intersects(window.lbEMail->geometry()));
        // Both start at y = 168, so the mail label, from x = 16, may be at most 192 wide before it
        // meets the button at 208.
        QVERIFY(!window.lbEMail->geometry().intersects(window.sbOK->geometry()));
    }
};

// The class with Q_OBJECT stands in a .cpp file, so its moc output is included after it; without
// that the program would not link.
LUMORA_TEST_MAIN(TestAbout)
#include "test_about.moc"
