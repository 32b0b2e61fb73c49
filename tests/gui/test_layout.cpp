/*
 * Checks the main window from the outside: where its controls stand at several sizes, what its
 * texts, menus and images are, how the maximum box takes typing and wheel turns, how hints come
 * and go, and how windows snap to screen edges. Qt Test builds a fresh window before each test
 * function and each data row and destroys it afterwards, so the tests share only the helpers.
 * Those helpers send made-up enter, move, leave and wheel events straight to a widget, which lets
 * a test read the result at once without moving the real pointer. Effects that depend on a timer
 * or the window system are waited for instead.
 */
#include "TestMain.h"
#include "Waits.h"
#include "WindowFixture.h"

#include "app/SwitchLed.h"
#include "app/unLumora.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/Gauge.h"
#include "platform/ui/HintManager.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/Panel.h"
#include "platform/ui/SaveDialog.h"
#include "platform/ui/ScreenSnap.h"
#include "platform/ui/SpeedButton.h"
#include "platform/ui/SpinEdit.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/WebBrowser.h"

#include <QComboBox>
#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWheelEvent>
#include <memory>

class TestLayout : public QObject
{
    Q_OBJECT

private:
    // Filled by init() and emptied by cleanup(), so it is valid only while a test function runs.
    std::unique_ptr<TfmLumora> fm;

    // Searches by object name at any depth below the panel and gives null for an unknown name, so
    // a renamed label shows up here first.
    QLabel *label(const char *name) const { return fm->pnKeys->findChild<QLabel *>(QLatin1String(name)); }

    // Enters at the middle by integer division: a widget 73 by 22 is entered at (36, 11).
    static void enter(QWidget *w) { enter(w, QPoint(w->width() / 2, w->height() / 2)); }
    static void enter(QWidget *w, QPoint at)
    {
        // The same point serves as the local and the scene position; only the global one is
        // mapped. sendEvent() delivers before it returns, so a caller may check the hint manager's
        // state on the next line.
        const QPointF local(at);
        QEnterEvent e(local, local, w->mapToGlobal(local));
        QApplication::sendEvent(w, &e);
    }
    // A move with no button held, for changes of place inside one widget, where Qt sends neither
    // an enter nor a leave event.
    static void moveTo(QWidget *w, QPoint at)
    {
        const QPointF local(at);
        QMouseEvent e(QEvent::MouseMove, local, local, w->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    // Leaves just the widget named. A caller that entered an inner widget has to send the leave
    // for the outer one as well, inner first.
    static void leave(QWidget *w)
    {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    }
    // The hint window on screen; there is one while the hint manager shows a hint.
    static QWidget *shownHintWindow()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("ahHintWindow") && w->isVisible())
                return w;
        // Null stands for no visible hint window, so wait until a hint is shown before using the
        // result.
        return nullptr;
    }
    // The characters go as key presses to the inner editor, so whatever the box refuses is refused
    // here too. The old text is cleared first, otherwise its digits would use up part of the three
    // characters the box takes. The field keeps the focus, so nothing that happens on focus loss
    // has happened yet.
    void typeIntoMax(const QString &keys)
    {
        fm->seMax->setFocus();
        fm->seMax->editor()->clear();
        QTest::keyClicks(fm->seMax->editor(), keys);
    }
    // The delta goes in as the vertical angle, in Qt's eighths of a degree: 120 is one notch of a
    // common wheel, 60 half a notch, and a negative value turns towards the user. The pixel delta
    // stays empty, so the angle is all the widget has to go by.
    void wheel(QWidget *w, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    }

private slots:
    // A window of its own for every test, as the program starts it: no test depends on
    // what another left behind.
    void init()
    {
        // Has to come before the window is built, so that settings left by an earlier test or run
        // cannot reach the new one.
        prRemoveSettingsFile();
        fm = std::make_unique<TfmLumora>();
        fm->show();
        // Tests read geometry and visibility straight away, which needs the window to be on
        // screen. A failure here makes Qt Test skip the test function itself.
        QVERIFY(QTest::qWaitForWindowExposed(fm.get()));
    }
    // Destroying the window here keeps two from existing at once: the assignment in init() builds
    // the new window before it lets go of an old one.
    void cleanup() { fm.reset(); }

    void window()
    {
        QCOMPARE(fm->windowTitle(), QStringLiteral("Lumora"));
        // Centred on the screen at start.
        const QRect area = QApplication::primaryScreen()->availableGeometry();
        // The two centres may differ by a pixel in each direction, because halving an even or odd
        // size rounds; the sum of both differences is therefore allowed to reach 2.
        QVERIFY((fm->geometry().center() - area.center()).manhattanLength() <= 2);
        QCOMPARE(fm->minimumSize(), QSize(512, 488));
        QCOMPARE(QFontInfo(fm->font()).pixelSize(), 11);
        QCOMPARE(QFontInfo(fm->font()).family(), QStringLiteral("Liberation Sans"));
        QCOMPARE(QFontInfo(fm->seMax->font()).family(), QStringLiteral("Liberation Sans"));
        QCOMPARE(QFontInfo(label("lbMax")->font()).family(), QStringLiteral("Liberation Sans"));
        // The window cannot be made smaller than its layout.
        fm->resize(300, 200);
        QCOMPARE(fm->size(), QSize(512, 488));
    }

    void creationOrder()
    {
        // A later sibling lies above an earlier one; the table must be above the browser.
        const QObjectList kids = fm->children();
        QVERIFY(kids.indexOf(fm->wbWebBrowser) < kids.indexOf(fm->pnKeys));
        QVERIFY(kids.indexOf(fm->pnKeys) < kids.indexOf(fm->dgPictures));
        QVERIFY(kids.indexOf(fm->dgPictures) < kids.indexOf(fm->sbStatus));
        QCOMPARE(fm->slLamp->parentWidget(), fm->pnKeys);
        QCOMPARE(fm->sgWait->parentWidget(), fm->sbStatus);
        // The gauge exists from the start but stays hidden in an idle window, and the run state is
        // equally untouched: no stop asked for, no way of saving chosen.
        QVERIFY(!fm->sgWait->isVisible());
        QVERIFY(!fm->runState().stopRequested());
        QCOMPARE(fm->runState().saveMode(), TSaveMode::Undecided);
    }

    // The first row is the smallest size the window takes, where nothing has room to grow. The odd
    // width shows up rounding slips in the right-anchored controls.
    void anchors_data()
    {
        QTest::addColumn<QSize>("client");
        QTest::newRow("layout size") << QSize(512, 488);
        QTest::newRow("wider") << QSize(600, 488);
        QTest::newRow("odd width, taller") << QSize(777, 601);
        QTest::newRow("large") << QSize(1200, 900);
    }
    void anchors()
    {
        QFETCH(QSize, client);
        fm->resize(client);
        QCOMPARE(fm->size(), client);
        const int w = client.width();
        const int h = client.height();
        // Panel and status bar span the width; the buttons keep their distance to the right edge,
        // and the keywords box takes up the difference. For 777 by 601 the status bar starts at y
        // 579, the search button at x 694 and the about button at x 662. The keywords box is 571
        // wide and ends at 619, 4 px before the filters' button at 623, which ends at 685.
        QCOMPARE(fm->pnKeys->geometry(), QRect(0, 0, w, 65));
        QCOMPARE(fm->sbStatus->geometry(), QRect(0, h - 22, w, 22));
        QCOMPARE(fm->sbSearch->geometry(), QRect(w - 10 - 73, 8, 73, 22));
        QCOMPARE(fm->sbAbout->geometry(), QRect(w - 10 - 105, 32, 105, 25));
        QCOMPARE(fm->cbKeys->geometry(), QRect(48, 8, w - 206, 21));
        QCOMPARE(fnPart<QToolButton>(*fm, "sbFilters")->geometry(), QRect(w - 154, 8, 62, 21));
        // The site box grows only past the layout's width, as far as its longest entry needs,
        // and the maximum box moves aside by as much.
        const int grown = fm->cbSite->width() - 81;
        QVERIFY(grown >= 0);
        if (w == 512)
            QCOMPARE(grown, 0);
        QCOMPARE(fm->cbSite->geometry(), QRect(56, 32, 81 + grown, 21));
        QCOMPARE(fm->seMax->geometry(), QRect(336 + grown, 32, 57, 21));
        // At width 512 the maximum box ends at 336 + 57 = 393 and the about button starts at 397,
        // so there are just 4 px to spare before any growth.
        QVERIFY(fm->seMax->geometry().right() < fm->sbAbout->x());
        QCOMPARE(fm->slLamp->geometry(), QRect(8, 36, 13, 13));
        // The browser and the table fill the middle exactly, the table on top.
        const QRect middle(0, 65, w, h - 87);
        QCOMPARE(fm->wbWebBrowser->geometry(), middle);
        QCOMPARE(fm->dgPictures->geometry(), middle);
        // QRect's bottomRight() is the last pixel inside, so all three points belong to the
        // middle. childAt() gives the innermost widget there, which may be the table's viewport,
        // hence the ancestor check.
        for (const QPoint p : {middle.topLeft(), middle.center(), middle.bottomRight()}) {
            QWidget *hit = fm->childAt(p);
            QVERIFY2(hit && (hit == fm->dgPictures || fm->dgPictures->isAncestorOf(hit)), "browser uncovered");
        }
        // Labels keep their place: right edge 4 px left of the control, centred less 1.
        for (auto [name, control] :
             {std::pair<const char *, QWidget *>{"lbKeys", fm->cbKeys}, {"lbSite", fm->cbSite}, {"lbMax", fm->seMax}}) {
            QLabel *l = label(name);
            QVERIFY(l);
            // The right edge is what holds, so a label with a longer text starts further left.
            // Vertically, a label 13 high beside a box 21 high at y 32 stands at 32 + 4 - 1 = 35.
            QCOMPARE(l->x() + l->width(), control->x() - 4);
            QCOMPARE(l->y(), control->y() + (control->height() - l->height()) / 2 - 1);
            QVERIFY(l->isVisible());
        }
        fm->resize(512, 488);
    }

    // A site's name longer than the layout's box: whole in the hint at the layout's width,
    // whole in the box once the window is wide enough, the maximum box moving aside.
    void theSiteBoxShowsLongNames()
    {
        // The folder and the site files in it are deleted when the test function returns, also
        // when a check fails halfway.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        for (const char *name : {"DuckDuckGo", "Яндекс (сейчас)"}) {
            // File name and id come from a hash of the site's name, because the name itself holds
            // blanks, brackets and Cyrillic letters. The file object lives for one pass of the
            // loop; its destructor writes out and closes the file before the sites are loaded
            // below.
            QFile f(folder.filePath(QStringLiteral("%1.json").arg(qHash(QByteArray(name)))));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("{\"id\": \"s") + QByteArray::number(qHash(QByteArray(name))) + "\", \"name\": \"" +
                    name +
                    "\", \"host\": \"x.localhost\", \"firstPage\": \"http://{host}/?q={keys}\", "
                    "\"nextPage\": \"http://{host}/?q={keys}&p={page}\", \"source\": {\"after\": \"u=\"}}");
        }
        fm->prLoadSites({folder.path()});
        // The 3 are the two sites just written and the entry for all services at once. With the
        // six built-in sites that makes 9.
        QCOMPARE(fm->cbSite->count(), int(TSiteCatalog::builtIn().size()) + 3);
        // findText() gives -1 when the entry is not there, which would mean that the file was not
        // taken in.
        const int longest = fm->cbSite->findText(QStringLiteral("Яндекс (сейчас)"));
        QVERIFY(longest >= 0);
        fm->cbSite->setCurrentIndex(longest);
        // The room the box gives its text.
        const auto shownWhole = [this](const QString &text) {
            QStyleOptionComboBox option;
            option.initFrom(fm->cbSite);
            option.frame = true;
            const QRect field = fm->cbSite->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                                    QStyle::SC_ComboBoxEditField, fm->cbSite);
            return fm->cbSite->fontMetrics().horizontalAdvance(text) <= field.width();
        };

        // At the layout's width the layout holds; the hint names the entry the box cuts.
        fm->resize(512, 488);
        QCOMPARE(fm->cbSite->geometry(), QRect(56, 32, 81, 21));
        QCOMPARE(fm->seMax->geometry(), QRect(336, 32, 57, 21));
        QVERIFY(!shownWhole(fm->cbSite->currentText()));
        const QString hint = QStringLiteral("Поисковый сайт, с помощью которого ведется поиск и загрузка картинок");
        // The carriage return separates the lines of a hint. The second line is the entry itself,
        // added while the box cuts it.
        QCOMPARE(fnHint(fm->cbSite), hint + QStringLiteral("\rЯндекс (сейчас)"));
        // An entry that fits needs no second line.
        fm->cbSite->setCurrentIndex(1);
        QCOMPARE(fnHint(fm->cbSite), hint);

        // Wide enough, every entry is whole and nothing overlaps.
        fm->resize(1100, 488);
        for (int i = 0; i < fm->cbSite->count(); ++i)
            QVERIFY2(shownWhole(fm->cbSite->itemText(i)), qPrintable(fm->cbSite->itemText(i)));
        // Back to the long entry, now with room for it: the second line must be gone from the hint
        // although the same entry is chosen.
        fm->cbSite->setCurrentIndex(longest);
        QCOMPARE(fnHint(fm->cbSite), hint);
        const int grown = fm->cbSite->width() - 81;
        QVERIFY(grown > 0);
        QCOMPARE(fm->cbSite->geometry(), QRect(56, 32, 81 + grown, 21));
        QCOMPARE(fm->seMax->geometry(), QRect(336 + grown, 32, 57, 21));
        // right() is the last pixel inside the box, so adding 2 asks for at least one free pixel
        // between box and label. At the layout's width the box ends with pixel 136 and the label
        // may start at 138.
        QVERIFY(label("lbMax")->x() >= fm->cbSite->geometry().right() + 2);
        QCOMPARE(label("lbMax")->x() + label("lbMax")->width(), fm->seMax->x() - 4);
        QVERIFY(fm->seMax->geometry().right() < fm->sbAbout->x());
        // The other controls keep their anchors.
        QCOMPARE(fm->sbAbout->geometry(), QRect(1100 - 10 - 105, 32, 105, 25));
        QCOMPARE(fm->cbKeys->geometry(), QRect(48, 8, 1100 - 206, 21));
        QCOMPARE(fm->slLamp->geometry(), QRect(8, 36, 13, 13));

        // In between, the box takes what the panel gives beyond the layout's width.
        fm->resize(512 + grown / 2, 488);
        QCOMPARE(fm->cbSite->width(), 81 + grown / 2);
        QCOMPARE(fm->seMax->x(), 336 + grown / 2);
        QVERIFY(fnHint(fm->cbSite).endsWith(QStringLiteral("\rЯндекс (сейчас)")));
    }

    void labelsFitBetweenControls()
    {
        // The long caption must not run into the site box, the short ones not into the lamp.
        QVERIFY(label("lbMax")->x() >= fm->cbSite->geometry().right() + 2);
        // The filters' button between the keywords and the search button, touching neither.
        QVERIFY(fnPart<QToolButton>(*fm, "sbFilters")->x() > fm->cbKeys->geometry().right() + 1);
        // right() + 1 is the first pixel past the button. At width 512 that is 358 + 62 = 420, and
        // the search button starts at 429.
        QVERIFY(fnPart<QToolButton>(*fm, "sbFilters")->geometry().right() + 1 < fm->sbSearch->x());
        QVERIFY(label("lbSite")->x() > fm->slLamp->geometry().right());
        QVERIFY(label("lbKeys")->x() >= 0);
    }

    void texts()
    {
        QCOMPARE(fm->sbSearch->text(), QStringLiteral("Поиск"));
        QCOMPARE(fm->sbAbout->text(), QStringLiteral("О программе"));
        QCOMPARE(label("lbKeys")->text(), QStringLiteral("Искать"));
        QCOMPARE(label("lbSite")->text(), QStringLiteral("Сайт"));
        QCOMPARE(label("lbMax")->text(), QStringLiteral("Максимальное количество картинок"));
        for (const char *name : {"lbKeys", "lbSite", "lbMax"})
            QCOMPARE(label(name)->textFormat(), Qt::PlainText);

        QVERIFY(fm->cbKeys->isEditable());
        // Qt gives an editable combo box a completer by default, so its absence has to be brought
        // about and is worth checking.
        QVERIFY(!fm->cbKeys->completer());
        QCOMPARE(fm->cbKeys->count(), 0);
        QCOMPARE(fm->cbKeys->currentIndex(), -1);
        QVERIFY(!fm->cbSite->isEditable());
        // The classic three, then today's services, compiled in, then all the services at once.
        QCOMPARE(fm->cbSite->count(), 7);
        QCOMPARE(fm->cbSite->itemText(6), QStringLiteral("Все сервисы"));
        QCOMPARE(fm->cbSite->itemText(0), QStringLiteral("Яндекс"));
        QCOMPARE(fm->cbSite->itemText(1), QStringLiteral("Google"));
        QCOMPARE(fm->cbSite->itemText(2), QStringLiteral("Апорт"));
        QCOMPARE(fm->cbSite->itemText(3), QStringLiteral("Bing"));
        QCOMPARE(fnPart<QToolButton>(*fm, "sbFilters")->text(), QStringLiteral("Фильтры"));
        QCOMPARE(fm->seMax->minimum(), 1);
        QCOMPARE(fm->seMax->maximum(), 999);
        QCOMPARE(fm->seMax->singleStep(), 1);
        // Three characters are just enough for the maximum of 999; keep the two in step when
        // either changes.
        QCOMPARE(fm->seMax->maxLength(), 3);
        QCOMPARE(fm->sdSaveDialog.title, QStringLiteral("Файл для сохранения картинки"));
        QVERIFY(fm->sdSaveDialog.overwritePrompt);
    }

    void tabOrder()
    {
        // Keyboard focus exists only in the active window, so without this the focus checks below
        // would find no focused widget.
        QApplication::setActiveWindow(fm.get());
        QVERIFY(QTest::qWaitForWindowActive(fm.get()));
        // The table is in the order only while enabled (it is disabled while empty).
        QVERIFY(!fm->dgPictures->isEnabled());
        // The table is enabled by hand here, so that it takes its turn in the Tab order without
        // any pictures in it.
        fm->dgPictures->setEnabled(true);
        fm->cbKeys->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), fm->cbKeys);
        // Starts from the keywords box and goes once round, ending one step into the second round
        // to show that the order closes.
        const QList<QWidget *> order = {fm->cbSite, fm->seMax, fm->dgPictures, fm->cbKeys, fm->cbSite};
        for (QWidget *expected : order) {
            // The key goes to whatever has the focus now, as a real key press would, so each step
            // depends on the one before.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *f = QApplication::focusWidget();
            // The focus may sit on a part inside the control, such as the editor of the maximum
            // box, so a descendant or a widget whose focus proxy is the control counts as well.
            QVERIFY2(
                f == expected || expected->isAncestorOf(f) || f->focusProxy() == expected,
                qPrintable(QStringLiteral("focus on %1, expected %2").arg(f->objectName(), expected->objectName())));
        }
        // The focus is on the site box at this point. With the table disabled, one Tab leads to
        // the maximum box and the next straight back to the keywords box.
        fm->dgPictures->setEnabled(false);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), fm->cbKeys);
        QCOMPARE(fm->sbSearch->focusPolicy(), Qt::NoFocus);
        QCOMPARE(fm->sbAbout->focusPolicy(), Qt::NoFocus);
        QCOMPARE(fm->slLamp->focusPolicy(), Qt::NoFocus);
        // A single focusable widget inside the browser would add a stop to the Tab order checked
        // above.
        for (QWidget *w : fm->wbWebBrowser->findChildren<QWidget *>())
            QCOMPARE(w->focusPolicy(), Qt::NoFocus);
    }

    // In each row, text is what the editor holds after the typing and read is what readValue()
    // makes of it while the field still has the focus. That is why 0 may stand below the minimum
    // of 1 here.
    void maxTyping_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("read");
        QTest::newRow("digits") << "42"
                                << "42" << 42;
        // Of the seven characters only 1 and 2 get through; the letter, the signs, the blank and
        // the point leave no trace, and the digits close up to 12.
        QTest::newRow("letters and signs refused") << "1a-+ 2."
                                                   << "12" << 12;
        // The fourth digit is dropped, not clamped: 1234 becomes 123 and not 999.
        QTest::newRow("fourth character refused") << "1234"
                                                  << "123" << 123;
        QTest::newRow("zero stays as typed") << "0"
                                             << "0" << 0;
        QTest::newRow("zeros") << "000"
                               << "000" << 0;
        QTest::newRow("empty reads as 1") << ""
                                          << "" << 1;
    }
    void maxTyping()
    {
        QFETCH(QString, keys);
        QFETCH(QString, text);
        QFETCH(int, read);
        typeIntoMax(keys);
        QCOMPARE(fm->seMax->editor()->text(), text);
        QCOMPARE(fm->seMax->readValue(), read);
    }

    void maxEnterWithoutKeywordsLeavesTheField()
    {
        QApplication::setActiveWindow(fm.get());
        QVERIFY(QTest::qWaitForWindowActive(fm.get()));
        // The leading zero makes any rewriting visible: a box that took over its value on Enter
        // would show 7.
        typeIntoMax(QStringLiteral("07"));
        // Enter starts a search as in the keywords box; without keywords there is none.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(fm->seMax->editor()->text(), QStringLiteral("07"));
        QVERIFY(fm->seMax->hasFocus());
    }

    // The range is enforced when the field loses the focus, not while typing. The active window
    // matters, since otherwise no focus change would take place.
    void maxZeroBecomesOneOnFocusLoss()
    {
        QApplication::setActiveWindow(fm.get());
        QVERIFY(QTest::qWaitForWindowActive(fm.get()));
        typeIntoMax(QStringLiteral("0"));
        QTRY_VERIFY(fm->seMax->hasFocus());
        QCOMPARE(fm->seMax->editor()->text(), QStringLiteral("0"));
        fm->cbKeys->setFocus();
        // Once the focus has gone, text, value() and readValue() must all agree on 1; before that
        // the text still says 0.
        QTRY_VERIFY(!fm->seMax->hasFocus());
        QCOMPARE(fm->seMax->editor()->text(), QStringLiteral("1"));
        QCOMPARE(fm->seMax->value(), 1);
        QCOMPARE(fm->seMax->readValue(), 1);
    }

    void maxStepping()
    {
        // At either end of the range a step stays put: up from 999 gives 999 and down from 1 gives
        // 1, with no wrapping round.
        fm->seMax->setValue(999);
        fm->seMax->setFocus();
        QTest::keyClick(fm->seMax, Qt::Key_Up);
        QCOMPARE(fm->seMax->readValue(), 999);
        fm->seMax->setValue(1);
        QTest::keyClick(fm->seMax, Qt::Key_Down);
        QCOMPARE(fm->seMax->readValue(), 1);
        QTest::keyClick(fm->seMax, Qt::Key_Up);
        QCOMPARE(fm->seMax->readValue(), 2);
        // A typed 0 steps up to 1.
        typeIntoMax(QStringLiteral("0"));
        QTest::keyClick(fm->seMax, Qt::Key_Up);
        QCOMPARE(fm->seMax->editor()->text(), QStringLiteral("1"));

        fm->seMax->setValue(10);
        // The wheel turns up once and down twice: 10, 11, 10, 9.
        wheel(fm->seMax, 120);
        QCOMPARE(fm->seMax->readValue(), 11);
        wheel(fm->seMax, -120);
        wheel(fm->seMax, -120);
        QCOMPARE(fm->seMax->readValue(), 9);
        // One notch is one step even with Ctrl held.
        wheel(fm->seMax, 120, Qt::ControlModifier);
        QCOMPARE(fm->seMax->readValue(), 10);
        // Half notches of a fine wheel add up.
        wheel(fm->seMax, 60);
        QCOMPARE(fm->seMax->readValue(), 10);
        wheel(fm->seMax, 60);
        QCOMPARE(fm->seMax->readValue(), 11);
        fm->seMax->setValue(999);
        wheel(fm->seMax, 120);
        QCOMPARE(fm->seMax->readValue(), 999);
    }

    // Unlike typed text, a value set from code is brought into the range at once, in the value and
    // in the editor alike.
    void maxSetValueClamps()
    {
        fm->seMax->setValue(5000);
        QCOMPARE(fm->seMax->value(), 999);
        QCOMPARE(fm->seMax->editor()->text(), QStringLiteral("999"));
        fm->seMax->setValue(0);
        QCOMPARE(fm->seMax->value(), 1);
        QCOMPARE(fm->seMax->editor()->text(), QStringLiteral("1"));
    }

    // Each row is named after the object name that hints() looks the widget up by. A carriage
    // return starts a new line in the hint; the status bar has no hint until one is set.
    void hints_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hint");
        QTest::newRow("sbSearch") << "sbSearch" << QStringLiteral("Кнопка начала поиска и загрузки картинок");
        QTest::newRow("sbAbout") << "sbAbout" << QStringLiteral("Окно сведений о программе");
        QTest::newRow("slLamp") << "slLamp" << QStringLiteral("Индикатор хода загрузки");
        QTest::newRow("cbKeys") << "cbKeys" << QStringLiteral("Ключевые слова для поиска");
        QTest::newRow("cbSite") << "cbSite"
                                << QStringLiteral(
                                       "Поисковый сайт, с помощью которого ведется поиск и загрузка картинок");
        QTest::newRow("seMax") << "seMax" << QStringLiteral("Максимальное количество загружаемых картинок");
        QTest::newRow("dgPictures")
            << "dgPictures"
            << QStringLiteral("Таблица найденных картинок\rСохранение картинок по нажатию Enter, двойному щелчку "
                              "мышью или с помощью контекстного меню.\rПри нажатой клавише Ctrl сохраняется "
                              "исходная картинка с сайта");
        QTest::newRow("sbStatus") << "sbStatus" << QString();
    }
    void hints()
    {
        QFETCH(QString, name);
        QFETCH(QString, hint);
        auto *w = fm->findChild<QWidget *>(name);
        QVERIFY(w);
        QCOMPARE(fnHint(w), hint);
    }

    void hintTiming()
    {
        QCOMPARE(fm->ahAlphaHints->hintPause(), 500);
        QCOMPARE(fm->ahAlphaHints->hintShortPause(), 200);
        QCOMPARE(fm->ahAlphaHints->hintHidePause(), 10000);
        // Two carriage returns in the table's hint make three lines once they have become line
        // feeds.
        QCOMPARE(fnHintLines(fnHint(fm->dgPictures)).split(QLatin1Char('\n')).size(), 3);
    }

    void hintShowsAndMovesOn()
    {
        THintManager *hints = fm->ahAlphaHints;
        // Scaled down: which of the two pauses applies is what counts here.
        hints->setHintPause(60);
        hints->setHintShortPause(20);
        // The panel comes first, as for a pointer on its way to the button; the button inside it
        // must then take over as the control whose hint is due.
        enter(fm->pnKeys);
        enter(fm->sbSearch);
        QCOMPARE(hints->hintControl(), fm->sbSearch);
        QCOMPARE(hints->pendingPause(), 60);
        QVERIFY(fnWaitFor([&] { return hints->isHintShown(); }));
        QCOMPARE(hints->shownHint(), fnHint(fm->sbSearch));

        // On to another control: its hint comes after the short pause.
        leave(fm->sbSearch);
        // Leaving hides the hint at once, without a timer, so there is no wait before this check.
        QVERIFY(!hints->isHintShown());
        enter(fm->cbSite);
        // A hint was on screen a moment ago, so the 20 ms pause applies and not the 60 ms one the
        // first hint had to wait for.
        QCOMPARE(hints->pendingPause(), 20);
        QVERIFY(fnWaitFor([&] { return hints->isHintShown(); }));
        QCOMPARE(hints->shownHint(), fnHint(fm->cbSite));

        // Leaving an inner part of the control keeps the hint; leaving the control ends it.
        leave(fm->cbSite);
        QVERIFY(!hints->isHintShown());
        QCOMPARE(hints->hintControl(), nullptr);

        // The table's hint shows as three lines.
        enter(fm->dgPictures->viewport());
        // The pointer is over the viewport, which has no hint of its own; the hint found is that
        // of the table around it.
        QCOMPARE(hints->hintControl(), fm->dgPictures);
        QVERIFY(fnWaitFor([&] { return hints->isHintShown(); }));
        QCOMPARE(hints->shownHint().count(QLatin1Char('\n')), 2);
        QVERIFY(!hints->shownHint().contains(QLatin1Char('\r')));
        leave(fm->dgPictures->viewport());
        leave(fm->dgPictures);
        QVERIFY(!hints->isHintShown());
    }

    void statusBarHintIsPlainText()
    {
        // The address holds a tag, an entity and an image. Read as rich text they would be
        // rendered or vanish; the hint has to show them character by character.
        const QString address = QStringLiteral("http://im0.localhost/<b>x</b>&amp;<img src=y>");
        fm->sbStatus->setHint(address);
        fm->ahAlphaHints->setHintPause(10);
        enter(fm->sbStatus);
        QVERIFY(fnWaitFor([&] { return fm->ahAlphaHints->isHintShown(); }));
        QCOMPARE(fm->ahAlphaHints->shownHint(), address);
        // Qt's own tool tips never appear.
        QVERIFY(fm->sbStatus->toolTip().isEmpty());
        leave(fm->sbStatus);
        fm->sbStatus->setHint(QString());
    }

    void countPanelHasAHintOfItsOwn()
    {
        // Both panels belong to one widget, so going from one to the other brings no enter or
        // leave event. The bar's hint speaks for the address panel, and a hint set for panel 0
        // takes its place over the count.
        TStatusBar *bar = fm->sbStatus;
        THintManager *hints = fm->ahAlphaHints;
        hints->setHintPause(60);
        hints->setHintShortPause(20);
        const QString address = QStringLiteral("http://src.localhost/pictures/0.jpg");
        const QString ended = QStringLiteral("Поиск завершён: <b>1</b> & ещё");
        bar->setHint(address);
        bar->setPanelHint(0, ended);
        const QPoint overCount(bar->panelWidth(0) / 2, bar->height() / 2);
        // 40 px past the width of the count panel, well inside the address panel, as the check
        // with panelAt() confirms.
        const QPoint overAddress(bar->panelWidth(0) + 40, bar->height() / 2);
        QCOMPARE(bar->panelAt(overCount), 0);
        QCOMPARE(bar->panelAt(overAddress), 1);

        enter(bar, overCount);
        QVERIFY(fnWaitFor([&] { return hints->isHintShown(); }));
        QCOMPARE(hints->shownHint(), ended); // plain text
        // On to the address panel: its hint after the short pause, and back again.
        moveTo(bar, overAddress);
        QVERIFY(!hints->isHintShown());
        QCOMPARE(hints->pendingPause(), 20);
        QVERIFY(fnWaitFor([&] { return hints->isHintShown(); }));
        QCOMPARE(hints->shownHint(), address);
        moveTo(bar, overAddress + QPoint(30, 0)); // within the panel: the hint stays
        QVERIFY(hints->isHintShown());
        moveTo(bar, overCount);
        // Waits for the text and not just for a hint, so that an address hint still on screen
        // could not satisfy it.
        QVERIFY(fnWaitFor([&] { return hints->shownHint() == ended; }));
        leave(bar);
        QVERIFY(!hints->isHintShown());

        // Without a hint of its own the count panel shows the bar's.
        bar->setPanelHint(0, QString());
        enter(bar, overCount);
        QVERIFY(fnWaitFor([&] { return hints->isHintShown(); }));
        QCOMPARE(hints->shownHint(), address);
        leave(bar);
        bar->setHint(QString());
    }

    void hintHidesAfterItsTime()
    {
        QWidget host;
        auto *a = new QWidget(&host);
        prSetHint(a, QStringLiteral("a"));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // A manager of its own with very short pauses, declared after the host window and
        // therefore destroyed before it.
        THintManager hints;
        hints.setHintPause(10);
        hints.setHintHidePause(50);
        enter(a);
        QVERIFY(fnWaitFor([&] { return hints.isHintShown(); }));
        QVERIFY(fnWaitFor([&] { return !hints.isHintShown(); }));
        // Once timed out it does not come back while the pointer stays on the control: ten
        // show pauses would bring back a hint that wrongly does.
        prPumpFor(100);
        QVERIFY(!hints.isHintShown());
        // A press hides a shown hint at once.
        leave(a);
        enter(a);
        QVERIFY(fnWaitFor([&] { return hints.isHintShown(); }));
        QTest::mousePress(a, Qt::LeftButton);
        QVERIFY(!hints.isHintShown());
        QTest::mouseRelease(a, Qt::LeftButton);
    }

    void menus()
    {
        const QList<QAction *> pictures = fm->pmPictures->actions();
        // The single-picture items first, then those on the selection after a separator.
        QCOMPARE(pictures.mid(0, 5), (QList<QAction *>{fnPart<QAction>(*fm, "opPreview"), fm->opSavePic, fm->opSaveSrc,
                                                       fm->opURLToClipboard, fm->opOpenURLToBrowser}));
        QCOMPARE(fnPart<QAction>(*fm, "opPreview")->text(), QStringLiteral("Просмотр"));
        // Five items on a single picture, the separator at index 5 and four items on the selection
        // make 10.
        QVERIFY(pictures.size() == 10 && pictures[5]->isSeparator());
        QCOMPARE(pictures.mid(6),
                 (QList<QAction *>{fnPart<QAction>(*fm, "opDownloadSelected"), fnPart<QAction>(*fm, "opSaveSelected"),
                                   fnPart<QAction>(*fm, "opCopySelected"), fnPart<QAction>(*fm, "opSaveAddressList")}));
        // A menu shows the part after the tab in its shortcut column. The action itself has no
        // shortcut, as the loop below checks, so this text alone binds no key.
        QCOMPARE(fnPart<QAction>(*fm, "opDownloadSelected")->text(),
                 QStringLiteral("Скачать выбранные исходные картинки…\tCtrl+Shift+Enter"));
        QCOMPARE(fnPart<QAction>(*fm, "opSaveSelected")->text(),
                 QStringLiteral("Сохранить выбранные картинки таблицы…"));
        QCOMPARE(fnPart<QAction>(*fm, "opCopySelected")->text(), QStringLiteral("Копировать адреса выбранных"));
        QCOMPARE(fnPart<QAction>(*fm, "opSaveAddressList")->text(), QStringLiteral("Сохранить список адресов…"));
        QCOMPARE(fm->opSavePic->text(), QStringLiteral("Сохранить картинку из таблицы..."));
        QCOMPARE(fm->opSaveSrc->text(), QStringLiteral("Сохранить исходную картинку с сайта..."));
        QCOMPARE(fm->opURLToClipboard->text(), QStringLiteral("Адрес исходной картинки в буфер обмена"));
        QCOMPARE(fm->opOpenURLToBrowser->text(), QStringLiteral("Открыть в броузере"));
        // "Открыть папку" comes once a file has been written.
        QCOMPARE(fm->pmToClipbard->actions(),
                 (QList<QAction *>{fm->opToClipboard, fm->opOpenInBrowser, fnPart<QAction>(*fm, "opOpenFolder")}));
        QVERIFY(!fnPart<QAction>(*fm, "opOpenFolder")->isVisible());
        QCOMPARE(fm->opToClipboard->text(), QStringLiteral("Адрес в буфер обмена"));
        QCOMPARE(fm->opOpenInBrowser->text(), QStringLiteral("Открыть в броузере"));
        for (QAction *a : fm->pmPictures->actions() + fm->pmToClipbard->actions()) {
            QVERIFY(a->shortcut().isEmpty());
            QVERIFY(a->icon().isNull());
        }
        QCOMPARE(fm->dgPictures->popupMenu(), fm->pmPictures);
        QCOMPARE(fm->sbStatus->popupMenu(), nullptr);
    }

    void buttonImages()
    {
        QCOMPARE(fm->ilButtons.count(), 3);
        for (int i = 0; i < 3; ++i) {
            const QImage image = fm->ilButtons.image(i).toImage();
            QCOMPARE(image.size(), QSize(16, 16));
            QVERIFY(image.hasAlphaChannel());
            int clear = 0;
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    const int alpha = qAlpha(image.pixel(x, y));
                    // Pixels are either fully clear or fully opaque; anything in between would
                    // mean that the image was scaled or its edges smoothed.
                    QVERIFY2(alpha == 0 || alpha == 255, "the mask is one bit");
                    clear += alpha == 0;
                }
            }
            QVERIFY(clear > 10);
            // An alpha value is never negative, so a sum of 0 means that both corners are clear.
            QCOMPARE(qAlpha(image.pixel(0, 15)) + qAlpha(image.pixel(15, 0)), 0);
        }
        // Indexes 0 and 2 are in use while idle; screenshots() puts index 1 on the search button
        // together with its other caption.
        QCOMPARE(fm->sbSearch->imageIndex(), 0);
        QCOMPARE(fm->sbAbout->imageIndex(), 2);
    }

    // A side snaps when it is less than 10 px from the same side of the work area, inside or
    // outside it. With its 994 px height the area ends at y 1024, so a window 520 high at y 507
    // reaches 1027, 3 px too far, and goes to 504.
    void snapRule_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QPoint>("expected");
        // Work area 0,30 .. 1280x994 (a panel at the top); window 520 x 520.
        QTest::newRow("far from every edge") << QRect(300, 200, 520, 520) << QPoint(300, 200);
        QTest::newRow("left 9 px in") << QRect(9, 200, 520, 520) << QPoint(0, 200);
        QTest::newRow("left 10 px in stays") << QRect(10, 200, 520, 520) << QPoint(10, 200);
        QTest::newRow("left 9 px out") << QRect(-9, 200, 520, 520) << QPoint(0, 200);
        QTest::newRow("top below the panel") << QRect(300, 35, 520, 520) << QPoint(300, 30);
        QTest::newRow("right edge") << QRect(1280 - 520 - 5, 200, 520, 520) << QPoint(760, 200);
        QTest::newRow("right 10 px away stays") << QRect(1280 - 520 - 10, 200, 520, 520) << QPoint(750, 200);
        QTest::newRow("bottom edge") << QRect(300, 1024 - 520 + 3, 520, 520) << QPoint(300, 504);
        QTest::newRow("corner") << QRect(4, 26, 520, 520) << QPoint(0, 30);
        // Both sides are close enough here: the left one is 3 px in and the right one, at 1288, is
        // 8 px out. Obeying the right side would put the window at -5, with its left part off the
        // screen.
        QTest::newRow("wider than the area: left wins") << QRect(3, 200, 1285, 520) << QPoint(0, 200);
    }
    void snapRule()
    {
        QFETCH(QRect, frame);
        QFETCH(QPoint, expected);
        QCOMPARE(fnSnapToWorkArea(frame, QRect(0, 30, 1280, 994)), expected);
    }

    void snapOnlyWhenNormal()
    {
        QVERIFY(fnSnapAllowed(Qt::WindowNoState));
        // Being active is a state flag too, so a test for no flags at all would keep the window in
        // use from snapping.
        QVERIFY(fnSnapAllowed(Qt::WindowActive));
        QVERIFY(!fnSnapAllowed(Qt::WindowMaximized));
        QVERIFY(!fnSnapAllowed(Qt::WindowFullScreen));
        QVERIFY(!fnSnapAllowed(Qt::WindowMinimized));

        QCOMPARE(fm->spSkinProvider->snapDistance(), 10);
        QVERIFY(fm->spSkinProvider->screenSnap());
        QWidget w;
        TSkinProvider provider(&w);
        w.resize(200, 150);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect area = w.screen()->availableGeometry();
        // 6 px from the left edge is within the snap distance of 10, so the frame must end at the
        // edge while y stays as asked. The window system may carry out a move later, hence the
        // repeated comparison.
        w.move(area.x() + 6, area.y() + 100);
        QTRY_COMPARE(w.frameGeometry().topLeft(), QPoint(area.x(), area.y() + 100));
        // 40 px is out of reach, so the window must stay where it was put.
        w.move(area.x() + 40, area.y() + 100);
        QTRY_COMPARE(w.frameGeometry().topLeft(), QPoint(area.x() + 40, area.y() + 100));

        w.setWindowState(Qt::WindowMaximized);
        QVERIFY(!provider.prSnap());
    }

    void gauge()
    {
        TGauge g;
        g.setMaxValue(3);
        g.setProgress(1);
        QCOMPARE(g.percentText(), QStringLiteral("33%"));
        g.setProgress(3);
        QCOMPARE(g.percentText(), QStringLiteral("100%"));
        // One of three is 33.3 percent and shows as 33%. A maximum of 0 has to be caught before
        // the division and shows as 0%, although the progress was 3.
        g.setMaxValue(0);
        QCOMPARE(g.percentText(), QStringLiteral("0%"));
    }

    // With LUMORA_SHOT_DIR set (under a real X server), saves what the screen shows at
    // both window sizes, with a hint up, for a person to look at.
    void screenshots()
    {
        const QString dir = qEnvironmentVariable("LUMORA_SHOT_DIR");
        if (dir.isEmpty())
            QSKIP("LUMORA_SHOT_DIR not set");
        fm->cbKeys->addItems({QStringLiteral("кошки"), QStringLiteral("закат над морем")});
        fm->cbKeys->setEditText(QStringLiteral("закат над морем"));
        fm->sbStatus->setPanelText(0, QStringLiteral("Картинок: 12"));
        fm->sbStatus->setPanelText(1, QStringLiteral("http://im0.localhost/pictures/sunset.jpg"));
        for (const QSize size : {QSize(512, 488), QSize(892, 668)}) {
            fm->resize(size);
            // Each picture waits for the painting to finish, otherwise it could show the window at
            // its former size or half drawn.
            QVERIFY(fnWaitForPaint(fm.get()));
            enter(fm->dgPictures->viewport());
            QVERIFY(fnWaitFor([&] { return fm->ahAlphaHints->isHintShown(); }));
            QVERIFY(fnWaitForPaint(shownHintWindow()));
            // grab() renders the main window alone, without the hint, which is a window of its
            // own. The picture of the whole screen that follows has both.
            fm->grab().save(QDir(dir).filePath(QStringLiteral("window-%1.png").arg(size.width())));
            QApplication::primaryScreen()->grabWindow(0).save(
                QDir(dir).filePath(QStringLiteral("screen-%1.png").arg(size.width())));
            leave(fm->dgPictures->viewport());
            leave(fm->dgPictures);
        }
        // Puts the controls by hand into the look of a running search, since no search is started
        // here.
        fm->sgWait->setMaxValue(100);
        fm->sgWait->setProgress(42);
        fm->sgWait->show();
        fm->sbSearch->setText(QStringLiteral("Стоп"));
        fm->sbSearch->setImageIndex(1);
        fm->sbAbout->setEnabled(false);
        fm->cbSite->setEnabled(false);
        // popup() returns at once, while exec() would hold the test until the menu closes and no
        // picture could be taken.
        fm->pmPictures->popup(fm->dgPictures->mapToGlobal(QPoint(40, 40)));
        QVERIFY(fnWaitFor([&] { return fm->pmPictures->isVisible(); }));
        QVERIFY(fnWaitForPaint(fm->pmPictures));
        QVERIFY(fnWaitForPaint(fm.get()));
        QApplication::primaryScreen()->grabWindow(0).save(QDir(dir).filePath(QStringLiteral("screen-busy.png")));
        fm->pmPictures->hide();
        QMessageBox box(QMessageBox::Question, QStringLiteral("Подтверждение"),
                        QStringLiteral("Завершить работу программы?"), QMessageBox::Yes | QMessageBox::No, fm.get());
        box.button(QMessageBox::Yes)->setText(QStringLiteral("&Да"));
        box.button(QMessageBox::No)->setText(QStringLiteral("&Нет"));
        // open() likewise returns while the box is up; the test goes on, takes the picture and
        // closes the box itself.
        box.open();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QVERIFY(fnWaitForPaint(&box));
        QApplication::primaryScreen()->grabWindow(0).save(QDir(dir).filePath(QStringLiteral("screen-box.png")));
        box.close();
        fm->sgWait->hide();
        fm->sbSearch->setText(QStringLiteral("Поиск"));
        fm->sbSearch->setImageIndex(0);
        fm->sbAbout->setEnabled(true);
        fm->cbSite->setEnabled(true);
    }
};

// The class with Q_OBJECT is declared in a source file and not in a header, so the code moc
// generates for it has to be included below, after the class.
LUMORA_TEST_MAIN(TestLayout)
#include "test_layout.moc"
