/*
 * Opens message boxes through four helpers with very long texts and checks that the box and its
 * buttons stay on the screen, with the text cut short and the full version moved to the details. A
 * handler given to TDialogDriver before the box opens copies what it finds into a TBoxSeen and
 * ends the box. The test then reads that copy, since the box itself may be gone.
 */
#include "DialogDriver.h"
#include "WidgetTestMain.h"

#include "platform/ui/Dialogs.h"
#include "platform/ui/ErrorReport.h"

#include <QAbstractButton>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <functional>

namespace
{

// The defaults describe a box that never came, so a test cannot pass on values left unset.
struct TBoxSeen {
    bool shown = false;
    QString text;
    QString detailed;
    QStringList buttons;
    bool withinScreen = false;
    bool buttonsWithinScreen = false;
};

// Looks at the next box once it is up, then ends it with Esc.
void lookAtNextBox(TDialogDriver &driver, TBoxSeen &seen)
{
    // The handler keeps a reference to seen, which must therefore live until the box has been
    // handled.
    driver.handleNext([&seen](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box) {
            // Some other modal widget is closed unread, so a blocking call still returns and the
            // test fails on shown instead of hanging.
            modal->close();
            return;
        }
        seen.shown = true;
        seen.text = box->text();
        seen.detailed = box->detailedText();
        const QRect room = box->screen()->availableGeometry();
        // The frame geometry includes the title bar and borders, which must fit as well.
        seen.withinScreen = room.contains(box->frameGeometry());
        seen.buttonsWithinScreen = true;
        for (QAbstractButton *b : box->findChildren<QAbstractButton *>()) {
            // Hidden buttons have no place on the screen worth judging and are not offered to the
            // user.
            if (!b->isVisible())
                continue;
            seen.buttons << b->text();
            seen.buttonsWithinScreen =
                seen.buttonsWithinScreen && room.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size()));
        }
        box->done(0);
    });
}

} // namespace

// Every message box of the program stays within its screen, whatever its text: a line of a
// megabyte, two hundred lines. What does not fit is behind "Подробнее".
class TestMessageBoxes : public QObject
{
    Q_OBJECT

    QMainWindow window;

private slots:
    void initTestCase()
    {
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    void everyBoxKeepsToTheScreen_data()
    {
        QTest::addColumn<int>("helper");
        QTest::addColumn<QString>("text");
        QStringList profiles;
        for (int i = 0; i < 199; ++i)
            profiles << QStringLiteral("Профиль сайта /home/u/.config/lumora/sites/p%1.json: это не JSON").arg(i);
        // 1 << 20 letters, 1,048,576 of them, without a space to wrap at: this tries the width, as
        // the 199 lines try the height.
        const QString address = QStringLiteral("Ошибка при загрузке картинки http://src.localhost/") +
                                QString(1 << 20, QLatin1Char('a')) + QStringLiteral(" в файл /tmp/x.jpg!");
        const char *helpers[] = {"message", "message without a loop", "question", "error report"};
        // The number h is what the switch in the test goes by, so the order of the names must
        // match its cases. Four helpers with two texts each make eight rows.
        for (int h = 0; h < 4; ++h) {
            QTest::addRow("%s, a megabyte line", helpers[h]) << h << address;
            QTest::addRow("%s, 199 lines", helpers[h]) << h << profiles.join(QLatin1Char('\n'));
        }
    }
    void everyBoxKeepsToTheScreen()
    {
        QFETCH(int, helper);
        QFETCH(QString, text);
        TDialogDriver driver;
        TBoxSeen seen;
        lookAtNextBox(driver, seen);
        switch (helper) {
        case 0:
            prShowMessage(&window, text);
            break;
        case 1:
            prOpenMessage(&window, text);
            break;
        case 2:
            fnConfirm(&window, text);
            break;
        default:
            prShowErrorReport(text);
            break;
        }
        // Waits because prOpenMessage() returns before its box has been handled; after the
        // blocking helpers it is true at once.
        QTRY_VERIFY(seen.shown);
        QVERIFY(seen.withinScreen);
        QVERIFY(seen.buttonsWithinScreen);
        QVERIFY(seen.text.size() < 4000);
        // Comparing the first 1000 characters shows that the details start with the original text
        // and not with the shortened one.
        QVERIFY(seen.detailed.startsWith(text.left(1000)));
        QVERIFY2(seen.buttons.contains(QStringLiteral("Подробнее")), qPrintable(seen.buttons.join(u',')));
    }

    // A message that fits is left as it is, with no details.
    void aShortMessageStaysWhole()
    {
        TDialogDriver driver;
        TBoxSeen seen;
        lookAtNextBox(driver, seen);
        const QString text = QStringLiteral("Ошибка при загрузке картинки http://src.localhost:8080/pictures/1.jpg в "
                                            "файл /tmp/Lumora-abc/f0.jpg!\nВторая строка");
        prShowMessage(&window, text);
        QTRY_VERIFY(seen.shown);
        QCOMPARE(seen.text, text);
        QVERIFY(seen.detailed.isEmpty());
        QVERIFY(seen.withinScreen);
    }
};

LUMORA_WIDGET_TEST_MAIN(TestMessageBoxes)
#include "test_message_boxes.moc"
