/*
 * Drives the program's main window through its picture table, status bar, gauge and dialogs, and
 * checks the state and pixels a user would see. init() builds a new window before a test and
 * cleanup() destroys it, so tests share nothing through it. Input arrives as key and mouse events,
 * as direct calls of the window's handlers, or as a busy flag set by hand. Questions and error
 * reports are over by the time the triggering call returns, so a test gives TDialogDriver its
 * answer first. The painting test compares the screen with a fresh render of the same window.
 */
#include "DialogDriver.h"
#include "TestMain.h"
#include "Waits.h"
#include "WindowFixture.h"

#include "app/SwitchLed.h"
#include "app/unLumora.h"
#include "core/Errors.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/ErrorReport.h"
#include "platform/ui/Gauge.h"
#include "platform/ui/SaveDialog.h"
#include "platform/ui/StatusBar.h"

#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

namespace
{
// Counts the keys that reach a widget after the window's own key handler has seen them.
class KeyCounter : public QObject
{
public:
    QList<int> keys;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress)
            keys.append(static_cast<QKeyEvent *>(e)->key());
        // False lets the event go on to the widget, so counting does not change what the test
        // observes.
        return false;
    }
};
} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<TfmLumora> window;
    // Counted by the callback given to setOnQuit. The tests compare it with exactly 0 or 1, so a
    // second request to quit would show as well.
    int quits = 0;

    void pressKey(int key, Qt::KeyboardModifiers modifiers = {})
    {
        // Keys reach the window through the control that has the focus.
        QWidget *target = window->focusWidget() ? window->focusWidget() : window.get();
        QTest::keyClick(target, Qt::Key(key), modifiers);
    }

    // The window as last painted on the screen, and as it paints when made to paint whole.
    QImage shownWindow() const
    {
        // Both images are brought to RGB32 because QImage compares unequal when formats differ,
        // and in this format the unused alpha byte is ignored.
        return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    // grab() renders into a pixmap and not onto the screen, so taking the reference picture cannot
    // repair a stale area that the test is meant to find.
    QImage repaintedWindow() const { return window->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // Compares the two pictures again and again for up to three seconds, since the window system
    // may show a finished paint late. Both are taken anew on each try, so a window still settling
    // is not judged by an old reference.
    [[nodiscard]] bool screenCatchesUp() const
    {
        // What was asked to paint earlier has painted before the screen is looked at.
        QCoreApplication::processEvents();
        return QTest::qWaitFor([&] { return shownWindow() == repaintedWindow(); }, 3000);
    }

    // A failed QVERIFY here leaves only this helper. As init() is its caller, Qt Test then skips
    // the test function itself, so no test runs on a window that was not exposed.
    void makeWindow()
    {
        window = std::make_unique<TfmLumora>();
        window->setOnQuit([this] { ++quits; });
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

private slots:
    // Qt Test calls this before each test function, and before each data row too, so the rows of
    // one test do not see each other's changes. The settings file goes before the window is built,
    // in case an aborted run left one behind.
    void init()
    {
        prRemoveSettingsFile();
        quits = 0;
        makeWindow();
    }
    void cleanup()
    {
        // The window goes first, so that a settings file written up to or during its destruction
        // is removed as well.
        window.reset();
        prRemoveSettingsFile();
    }

    void startsEmptyWithADisabledLamp()
    {
        QCOMPARE(window->sbStatus->panelText(0), QStringLiteral("Нет картинок"));
        QCOMPARE(window->slLamp->ledState(), TLedState::LedDisabled);
        QCOMPARE(window->slLamp->shownColor(), TLedColor::Black);
        QVERIFY(!window->dgPictures->isEnabled());
        QCOMPARE(window->dgPictures->colCount(), 1);
        QCOMPARE(window->dgPictures->rowCount(), 1);
        QVERIFY(window->sbStatus->popupMenu() == nullptr);
        QVERIFY(window->lsPictures().empty());
        QVERIFY(window->lsPictures().sources().isEmpty());
        QVERIFY(!window->runState().stopRequested());
        QCOMPARE(window->runState().saveMode(), TSaveMode::Undecided);
        QVERIFY(window->sgWait->isHidden());
        // Waits for the run state to be idle before the test ends, so that cleanup() does not
        // destroy the window in the middle of busy work.
        QVERIFY(fnWaitFor([&] { return !window->runState().busy(); }, 120000));
    }

    void escapeWhileIdleAnsweredNoChangesNothing()
    {
        // The counter lives shorter than the window it watches. Qt drops a destroyed filter object
        // from the control by itself, so no explicit removal is needed.
        KeyCounter counter;
        window->cbKeys->setFocus();
        window->cbKeys->installEventFilter(&counter);
        TDialogDriver driver;
        driver.answer(QStringLiteral("Нет"));
        // The question opens and ends within this call, which is why the answer is queued above it
        // and the box can be examined right after it without waiting.
        QTest::keyClick(window->cbKeys, Qt::Key_Escape);
        QCOMPARE(driver.seen().size(), 1);
        const TDialogDriver::Seen &box = driver.seen().first();
        QCOMPARE(box.title, QStringLiteral("Подтверждение"));
        QCOMPARE(box.text, QStringLiteral("Завершить работу программы?"));
        // The recorded button texts keep their mnemonic ampersand, while the answer given to the
        // driver is written without it.
        QVERIFY(box.buttons.contains(QStringLiteral("&Да")));
        QVERIFY(box.buttons.contains(QStringLiteral("&Нет")));
        QCOMPARE(quits, 0);
        QVERIFY(window->isVisible());
        // The key still reaches the focused control.
        QCOMPARE(counter.keys, QList<int>{Qt::Key_Escape});
    }

    void escapeInTheDialogAnswersNo()
    {
        TDialogDriver driver;
        driver.answer(QString()); // Esc in the dialog
        pressKey(Qt::Key_Escape);
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(quits, 0);
    }

    void escapeWhileIdleAnsweredYesEndsTheProgram()
    {
        TDialogDriver driver;
        driver.answer(QStringLiteral("Да"));
        pressKey(Qt::Key_Escape);
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(quits, 1);
        // Closing does not hide the window; the program ends when the loop returns.
        QVERIFY(window->isVisible());
        // The cell painter is detached for good.
        QVERIFY(!window->dgPictures->OnDrawCell);
    }

    void escapeWhileBusyOnlyAsksToStop()
    {
        // The flag alone stands for a run: no work is started, so the test sees just how the key
        // handler chooses between asking to stop and asking to quit.
        window->runState().setBusy(true);
        TDialogDriver driver;
        driver.answer(QString()); // should the question come, Esc
        pressKey(Qt::Key_Escape);
        // A question opened without a loop of its own would come up within this while.
        prPumpFor(50);
        QVERIFY(window->runState().stopRequested());
        QCOMPARE(driver.seen().size(), 0);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        // Put back so that the window is idle again when cleanup() destroys it.
        window->runState().setBusy(false);
    }

    // The wish to close has to outlast the busy time: close() records it, prQuitIfRequested() does
    // nothing while the flag is set, and the same call after the flag is cleared runs the quit
    // callback once.
    void closingWhileBusyEndsTheProgramOnlyAfterTheBusyHandler()
    {
        window->runState().setBusy(true);
        window->close();
        QCOMPARE(quits, 0);
        QVERIFY(window->isVisible());
        window->prQuitIfRequested(); // still busy: nothing yet
        QCOMPARE(quits, 0);
        window->runState().setBusy(false);
        window->prQuitIfRequested();
        QCOMPARE(quits, 1);
    }

    void uncaughtErrorsReachTheDefaultReport()
    {
        TDialogDriver driver;
        driver.answer(QStringLiteral("OK"));
        // The exception must not leave prRunGuarded(); it ends up in a report box titled with the
        // program's name. The thrown text has no full stop and the shown one has, by the rule
        // tested next.
        prRunGuarded([] { throw LumoraError("JPEG error #53"); });
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen().first().title, QStringLiteral("Lumora"));
        QCOMPARE(driver.seen().first().text, QStringLiteral("JPEG error #53."));
        QCOMPARE(driver.seen().first().objectName, QStringLiteral("ErrorReport"));
    }

    void errorReportFullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no stop") << "Unable to write to /x/y.INI"
                                 << "Unable to write to /x/y.INI.";
        QTest::newRow("has stop") << "Invalid argument to date encode."
                                  << "Invalid argument to date encode.";
        QTest::newRow("cyrillic") << "Ошибка"
                                  << "Ошибка.";
        // Only a full stop counts as an ending. Other punctuation gets one added, so "Why?"
        // becomes "Why?." and that odd result is the expected one.
        QTest::newRow("question") << "Why?"
                                  << "Why?.";
    }
    void errorReportFullStopRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(fnErrorReportText(message), shown);
    }

    void tableLaysItselfOutAsTheWindowIsResized()
    {
        // Nine equal pictures make the row count a division rounded up: with four columns (9 + 4 -
        // 1) / 4 gives 3 rows, the last holding one picture.
        prFillPictures(*window, QList<QSize>(9, QSize(70, 60)));
        window->resize(4 * 80 + 40, 488); // room for four columns
        QCOMPARE(window->dgPictures->colCount(), window->dgPictures->clientWidth() / 80);
        const int cols = window->dgPictures->colCount();
        QCOMPARE(window->dgPictures->rowCount(), (9 + cols - 1) / cols);
        // 900 has room for more than nine columns of 80, but the count is held at the number of
        // pictures, so no empty cells appear to the right of a single row.
        window->resize(900, 600);
        QCOMPARE(window->dgPictures->colCount(), 9); // a single row has exactly n columns
        QCOMPARE(window->dgPictures->rowCount(), 1);
        // The address panel takes the rest of the status bar; the gauge sits over it.
        QCOMPARE(window->sbStatus->panelWidth(1), window->sbStatus->width() - 140);
        // The first panel takes 140. On a status bar 900 wide the address panel is therefore 760,
        // and the gauge starts at 140 and is 740 wide.
        QCOMPARE(window->sgWait->x(), 140);
        QCOMPARE(window->sgWait->width(), window->sbStatus->panelWidth(1) - 20);
    }

    void emptyListGivesADisabledSingleCell()
    {
        // A filled list comes first, so the checks prove that emptying undoes the enabled state,
        // the larger size and the menu, and not merely that a new window starts this way.
        prFillPictures(*window, QList<QSize>(5, QSize(70, 60)));
        prFillPictures(*window, {});
        QVERIFY(!window->dgPictures->isEnabled());
        QCOMPARE(window->dgPictures->colCount(), 1);
        QCOMPARE(window->dgPictures->rowCount(), 1);
        QCOMPARE(window->dgPictures->col(), 0);
        QCOMPARE(window->dgPictures->row(), 0);
        QVERIFY(window->sbStatus->popupMenu() == nullptr);
    }

    void statusTexts()
    {
        prFillPictures(*window, QList<QSize>(3, QSize(70, 60)));
        window->prSetTextAll();
        QCOMPARE(window->sbStatus->panelText(0), QStringLiteral("Всего картинок - 3"));
        window->prSetTextOne(0, 0);
        QCOMPARE(window->sbStatus->panelText(1), QStringLiteral("http://src.localhost/picture0.jpg"));
        QCOMPARE(window->sbStatus->hint(), window->sbStatus->panelText(1));
        // Column 5 of row 0 is index 5 in a list of three. The text and the hint must both be
        // cleared, or the address of the former picture would stay on view.
        window->prSetTextOne(5, 0); // beyond the last picture
        QCOMPARE(window->sbStatus->panelText(1), QString());
        QCOMPARE(window->sbStatus->hint(), QString());
    }

    void clicksMoveOnlyOntoCellsWithPictures()
    {
        // Leaves room for about four columns, so that nine pictures fill several rows and the last
        // one only in part. The real count is read back below and not assumed.
        window->resize(4 * 81 + 30, 488);
        prFillPictures(*window, QList<QSize>(9, QSize(70, 60)));
        TDrawGrid *grid = window->dgPictures;
        const int cols = grid->colCount();
        QVERIFY(cols >= 2 && cols < 9);
        const int lastRow = grid->rowCount() - 1;
        // With four columns there are three rows, and 9 - 2 * 4 = 1 is the first empty column of
        // the last. The check after it stops the test when the last row is full: three columns
        // would give 9 - 2 * 3 = 3, which is no column at all.
        const int emptyCol = 9 - lastRow * cols; // first cell after the last picture
        QVERIFY(emptyCol < cols);

        auto centre = [grid](int c, int r) {
            // The grid has not been scrolled at this point, so a cell's rectangle can serve
            // directly as a position for a click in the viewport.
            const TRect rect = grid->cellRect(c, r);
            return QPoint((rect.Left + rect.Right) / 2, (rect.Top + rect.Bottom) / 2);
        };
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre(1, 0));
        QCOMPARE(grid->col(), 1);
        QCOMPARE(window->sbStatus->panelText(1), QStringLiteral("http://src.localhost/picture1.jpg"));

        // A click on an empty cell of the last row, or beside the cells, moves nothing.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre(emptyCol, lastRow));
        QCOMPARE(grid->col(), 1);
        QCOMPARE(grid->row(), 0);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(grid->clientWidth() - 2, 5));
        QCOMPARE(grid->col(), 1);
        // Keys move through the same rule: End goes to the last column of row 0.
        QTest::keyClick(grid, Qt::Key_End);
        QCOMPARE(grid->col(), cols - 1);
        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier); // last row's last cell is empty
        // With four columns Ctrl+End aims at column 3 of row 2, index 11 of nine pictures. The
        // move is refused as a whole and not shortened to the nearest picture, so the row stays 0.
        QCOMPARE(grid->row(), 0);
        QTest::keyClick(grid, Qt::Key_Home);
        QCOMPARE(grid->col(), 0);
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(grid->row(), 1);
    }

    void emptyCellsRefuseTheCurrentCellAndOpenNoMenu()
    {
        window->resize(4 * 81 + 30, 488);
        prFillPictures(*window, QList<QSize>(9, QSize(70, 60)));
        TDrawGrid *grid = window->dgPictures;
        const int cols = grid->colCount();
        const int lastRow = grid->rowCount() - 1;
        const int emptyCol = 9 - lastRow * cols;
        // Setting the cell from code meets the same refusal as a click or a key, so callers cannot
        // rely on setCurrent() having moved.
        grid->setCurrent(emptyCol, lastRow);
        QCOMPARE(grid->col(), 0);
        QCOMPARE(grid->row(), 0);

        // True tells the grid that the request is dealt with and no menu is to open. It starts
        // false, so the value checked first must come from the handler.
        bool handled = false;
        const TRect empty = grid->cellRect(emptyCol, lastRow);
        window->dgPicturesContextPopup(QPoint(empty.Left + 5, empty.Top + 5), handled);
        QVERIFY(handled);
        window->dgPicturesContextPopup(QPoint(-1, -1), handled); // from the keyboard
        QVERIFY(handled);
        window->dgPicturesContextPopup(QPoint(grid->clientWidth() - 1, 5), handled); // beside the cells
        QVERIFY(handled);
        QCOMPARE(grid->col(), 0);
        QCOMPARE(grid->row(), 0);
    }

    void rightClickOnAPictureMakesExactlyThatCellCurrent()
    {
        window->resize(4 * 81 + 30, 488);
        prFillPictures(*window, QList<QSize>(9, QSize(70, 60)));
        TDrawGrid *grid = window->dgPictures;
        const int lastRow = grid->rowCount() - 1;
        // The current cell is put in another row and column than the one clicked, so both
        // coordinates have to change for the test to pass.
        grid->setCurrent(0, lastRow);
        QCOMPARE(grid->row(), lastRow);
        // Starts true, so the handler has to clear it itself; false is what lets the menu open.
        bool handled = true;
        const TRect target = grid->cellRect(2, 0);
        window->dgPicturesContextPopup(QPoint(target.Left + 3, target.Top + 3), handled);
        QVERIFY(!handled);
        QCOMPARE(grid->col(), 2);
        QCOMPARE(grid->row(), 0);
        QCOMPARE(window->sbStatus->panelText(1), QStringLiteral("http://src.localhost/picture2.jpg"));

        // The cell already current: the menu opens, the address panel is not touched.
        window->sbStatus->setPanelText(1, QStringLiteral("marker"));
        // The panel keeps the marker because the address is written when the current cell changes,
        // and here it does not change.
        window->dgPicturesContextPopup(QPoint(target.Left + 3, target.Top + 3), handled);
        QVERIFY(!handled);
        QCOMPARE(window->sbStatus->panelText(1), QStringLiteral("marker"));
    }

    void rightClickOpensThePictureMenu()
    {
        prFillPictures(*window, QList<QSize>(3, QSize(70, 60)));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        TDrawGrid *grid = window->dgPictures;
        const TRect cell = grid->cellRect(1, 0);
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(cell.Left + 4, cell.Top + 4),
                                grid->viewport()->mapToGlobal(QPoint(cell.Left + 4, cell.Top + 4)));
        QApplication::sendEvent(grid->viewport(), &event);
        // The result is kept and the menu closed before it is checked: a failing QVERIFY returns
        // at once and would leave the popup open.
        const bool shown = fnWaitFor([&] { return window->pmPictures->isVisible(); });
        window->pmPictures->close();
        QVERIFY(shown);
        QCOMPARE(grid->col(), 1);
    }

    void disabledTableAllowsEveryMoveAndLeavesTheAddressPanel()
    {
        prFillPictures(*window, QList<QSize>(3, QSize(70, 60)));
        window->sbStatus->setPanelText(1, QStringLiteral("kept"));
        window->dgPictures->setEnabled(false);
        bool can = false;
        // Row 5 holds no picture of the three, yet the move is allowed, because the test for a
        // picture applies to an enabled table only. The address panel is left alone for the same
        // reason.
        window->dgPicturesSelectCell(2, 5, can);
        QVERIFY(can);
        QCOMPARE(window->sbStatus->panelText(1), QStringLiteral("kept"));
    }

    void resizingKeepsTheAddressPanelUntilTheCellMoves()
    {
        // Set before the resize and the fill, so that the layout they cause already reckons with
        // 150: a width of 520 gives three columns and 640 gives four.
        window->dgPictures->setDefaultColWidth(150);
        window->resize(520, 488);
        prFillPictures(*window, QList<QSize>(9, QSize(140, 60)));
        TDrawGrid *grid = window->dgPictures;
        QCOMPARE(grid->colCount(), 3);
        grid->setCurrent(1, 1);
        // The index is row * columns + column, here 1 * 3 + 1 = 4. After widening, the same cell
        // means 1 * 4 + 1 = 5, but the panel still names picture 4 until a move to (2, 1) gives 1
        // * 4 + 2 = 6.
        QCOMPARE(window->sbStatus->panelText(1), QStringLiteral("http://src.localhost/picture4.jpg"));
        window->resize(640, 488); // four columns: (1, 1) now stands for picture 5
        QCOMPARE(grid->colCount(), 4);
        QCOMPARE(grid->col(), 1);
        QCOMPARE(grid->row(), 1);
        QCOMPARE(window->sbStatus->panelText(1), QStringLiteral("http://src.localhost/picture4.jpg"));
        QTest::keyClick(grid, Qt::Key_Right);
        QCOMPARE(window->sbStatus->panelText(1), QStringLiteral("http://src.localhost/picture6.jpg"));
    }

    // Only what changed is painted again, and what stays in view while scrolling is moved:
    // the screen must still show what a whole repaint shows.
    void partialPaintsLeaveTheScreenWhole_data()
    {
        // The value picks a branch in the test below; a new row needs a branch of the same name
        // there, as an unknown one would change nothing and still pass.
        QTest::addColumn<QString>("step");
        QTest::newRow("a row down by key") << "down";
        QTest::newRow("to the last row") << "end";
        QTest::newRow("up by part of a cell") << "part";
        QTest::newRow("sideways") << "sideways";
        QTest::newRow("count panel shorter") << "count";
        QTest::newRow("address panel, long text") << "address";
        QTest::newRow("gauge to the next percent") << "gauge";
        QTest::newRow("row by row past the whole view before a paint") << "rows";
        QTest::newRow("a row more in view") << "more";
        QTest::newRow("the last row gone, scrolled to the end") << "fewer";
    }
    void partialPaintsLeaveTheScreenWhole()
    {
        QFETCH(QString, step);
        QList<QSize> sizes;
        for (int i = 0; i < 60; ++i)
            sizes << QSize(50 + (i * 13) % 30, 40 + (i * 7) % 30);
        prFillPictures(*window, sizes);
        TDrawGrid *grid = window->dgPictures;
        grid->setFocus();
        window->prSetTextAll();
        window->sgWait->setVisible(true);
        window->sgWait->setMaxValue(999);
        window->sgWait->setProgress(8);
        // The screen must be whole before the step, so that a difference found at the end comes
        // from the step alone.
        QVERIFY(screenCatchesUp());
        if (step == QLatin1String("down")) {
            grid->setRow(3);
            QTest::keyClick(grid, Qt::Key_Down);
            // Proves that the key really scrolled the table; without it the final comparison could
            // pass with nothing having moved.
            QVERIFY(grid->verticalScrollBar()->value() > 0);
        } else if (step == QLatin1String("end")) {
            QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
            QVERIFY(grid->verticalScrollBar()->value() > grid->verticalScrollBar()->maximum() / 2);
        } else if (step == QLatin1String("part")) {
            grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
            // Lets the jump to the bottom be painted first, so that the short scroll after it is a
            // partial paint of its own.
            QVERIFY(screenCatchesUp());
            grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->value() - 29);
        } else if (step == QLatin1String("sideways")) {
            window->resize(300, 488);
            grid->setDefaultColWidth(200);
            // The column width changed after the resize, so the layout is asked for by hand.
            window->FormResize();
            QVERIFY(screenCatchesUp());
            grid->horizontalScrollBar()->setValue(37);
        } else if (step == QLatin1String("count")) {
            // The panel read 60 before. The shorter text must also wipe the place where the longer
            // one stood.
            window->sbStatus->setPanelText(0, QStringLiteral("Всего картинок - 1"));
        } else if (step == QLatin1String("address")) {
            window->sbStatus->setPanelText(1, QStringLiteral("http://src.localhost/") + QString(300, QLatin1Char('a')));
        } else if (step == QLatin1String("gauge")) {
            window->sgWait->setProgress(9);
            QVERIFY(screenCatchesUp());
            // Of 999, 9 is just under one percent and 10 just over it, so this step crosses the
            // mark, while the one before it stays below.
            window->sgWait->setProgress(10);
            QCOMPARE(window->sgWait->percentText(), QStringLiteral("1%"));
        } else if (step == QLatin1String("rows")) {
            // One row more than fits whole in the view. With a view 400 high and a step of 81 that
            // is 400 / 81 + 1 = 5 rows, or 405, so nothing seen at first is still in view.
            const int rows = grid->viewport()->height() / (grid->defaultRowHeight() + 1) + 1;
            // The scroll bar would otherwise stop at its maximum and the loop would move less than
            // a whole view.
            QVERIFY(rows * (grid->defaultRowHeight() + 1) <= grid->verticalScrollBar()->maximum());
            // No events are processed between the moves, so they pile up before a single paint.
            for (int r = 0; r < rows; ++r)
                grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->value() + grid->defaultRowHeight() + 1);
            QCOMPARE(grid->verticalScrollBar()->value(), rows * (grid->defaultRowHeight() + 1));
        } else if (step == QLatin1String("more")) {
            // Rows full to their end, then pictures in a row of their own, as a run adds them.
            prFillPictures(*window, sizes.mid(0, 3 * grid->colCount()));
            QVERIFY(screenCatchesUp());
            const int rows = grid->rowCount();
            prFillPictures(*window, sizes.mid(0, 3 * grid->colCount() + 2));
            QCOMPARE(grid->rowCount(), rows + 1);
        } else if (step == QLatin1String("fewer")) {
            QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
            QVERIFY(screenCatchesUp());
            const int rows = grid->rowCount();
            const int value = grid->verticalScrollBar()->value();
            // Taking away as many pictures as there are columns removes exactly one row, whether
            // or not the last row was full. The lower maximum then pulls the scroll position back
            // from the end.
            prFillPictures(*window, sizes.mid(0, 60 - grid->colCount()));
            QCOMPARE(grid->rowCount(), rows - 1);
            QVERIFY(grid->verticalScrollBar()->value() < value);
        }
        QVERIFY(screenCatchesUp());
    }

    void rightPressOnTheInactiveWindowIsDiscarded()
    {
        prFillPictures(*window, QList<QSize>(3, QSize(70, 60)));
        QWidget other;
        other.resize(100, 100);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!window->isActiveWindow());
        int popups = 0;
        auto saved = window->dgPictures->OnContextPopup;
        // Replaces the window's own handler by one that counts, and sets handled so that no real
        // menu opens and holds up the test. It refers to a local variable, so the saved handler is
        // put back at the end.
        window->dgPictures->OnContextPopup = [&](QPoint, bool &handled) {
            ++popups;
            handled = true;
        };
        // Through the window, as the platform delivers a press: that is also where the
        // context-menu request comes from.
        const TRect cell = window->dgPictures->cellRect(1, 0);
        // Events sent to the QWindow need positions relative to the whole window, so the cell's
        // place in the viewport is translated first.
        const QPoint at = window->dgPictures->viewport()->mapTo(window.get(), QPoint(cell.Left + 4, cell.Top + 4));
        QWindow *handle = window->windowHandle();
        QTest::mousePress(handle, Qt::RightButton, {}, at);
        QTest::mouseRelease(handle, Qt::RightButton, {}, at);
        QCOMPARE(popups, 0);
        // The discarded press must leave no trace: no menu, no change of the current cell and no
        // activation of the window.
        QCOMPARE(window->dgPictures->col(), 0);
        QVERIFY(!window->isActiveWindow());

        // Once the window is active the same press opens the menu.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::mousePress(handle, Qt::RightButton, {}, at);
        QTest::mouseRelease(handle, Qt::RightButton, {}, at);
        QCOMPARE(popups, 1);

        // A left press on the inactive window behaves as usual.
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QTest::mouseClick(handle, Qt::LeftButton, {}, at);
        QCOMPARE(window->dgPictures->col(), 1);
        window->dgPictures->OnContextPopup = saved;
    }
};

LUMORA_TEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
