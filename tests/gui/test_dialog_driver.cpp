/*
 * Checks TDialogDriver against real modal question boxes. fnAsk blocks until a button is pressed,
 * so each test arms its answers before calling it, and the returned button shows which answer was
 * used. Where a leftover answer could interfere, it is armed with Yes and the rightful one with
 * No, so the result tells them apart.
 */
#include "DialogDriver.h"
#include "Waits.h"
#include "WidgetTestMain.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>
#include <memory>

namespace
{

// Shows a question box in its own modal loop, with the captions of the program's own.
QMessageBox::StandardButton fnAsk(const QString &text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Подтверждение"), text, QMessageBox::Yes | QMessageBox::No);
    // Only the caption changes: the box still reports Yes or No. The ampersand marks the shortcut
    // letter, and the tests arm captions both with and without it.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&Нет"));
    return QMessageBox::StandardButton(box.exec());
}

} // namespace

// The driver must never answer a dialog meant for something else: not after it is gone,
// not after its time-out, not twice the same dialog.
class TestDialogDriver : public QObject
{
    Q_OBJECT

private slots:
    void answersInTheOrderArmed()
    {
        TDialogDriver driver;
        driver.answer(QStringLiteral("&Да"));
        driver.answer(QStringLiteral("Нет"));
        QCOMPARE(fnAsk(QStringLiteral("first")), QMessageBox::Yes);
        QCOMPARE(fnAsk(QStringLiteral("second")), QMessageBox::No);
        QVERIFY(driver.allAnswered());
        QCOMPARE(driver.seen().size(), 2);
        QCOMPARE(driver.seen()[0].text, QStringLiteral("first"));
        QCOMPARE(driver.seen()[1].title, QStringLiteral("Подтверждение"));
    }

    void aDialogIsAnsweredOnceEvenWhileItTakesItsTimeToClose()
    {
        TDialogDriver driver;
        driver.handleNext([](QWidget *box) {
            // The handler returns while the box is still open. If the driver took the box again in
            // these 100 ms, it would spend the armed Yes on it and the first comparison would
            // fail. With box as its context, the call is dropped if the box is destroyed first.
            QTimer::singleShot(100, box, [box] { static_cast<QMessageBox *>(box)->button(QMessageBox::No)->click(); });
        });
        driver.answer(QStringLiteral("Да"));
        QCOMPARE(fnAsk(QStringLiteral("slow")), QMessageBox::No);
        QCOMPARE(fnAsk(QStringLiteral("next")), QMessageBox::Yes);
        QVERIFY(driver.allAnswered());
        QCOMPARE(driver.seen().size(), 2);
    }

    void aDialogOpenedInsideAnAnswerGetsTheNextOne()
    {
        TDialogDriver driver;
        QMessageBox::StandardButton inner = QMessageBox::NoButton;
        // fnAsk blocks inside this handler, so the driver has to serve the inner box before the
        // handler has returned. The outer box is recorded first, the inner one second.
        driver.handleNext([&](QWidget *outer) {
            // The outer box stays on screen under the inner one.
            inner = fnAsk(QStringLiteral("inner"));
            static_cast<QMessageBox *>(outer)->button(QMessageBox::No)->click();
        });
        driver.answer(QStringLiteral("Да"));
        QCOMPARE(fnAsk(QStringLiteral("outer")), QMessageBox::No);
        QCOMPARE(inner, QMessageBox::Yes);
        QVERIFY(driver.allAnswered());
        QCOMPARE(driver.seen().size(), 2);
        QCOMPARE(driver.seen()[1].text, QStringLiteral("inner"));
    }

    void anAnswerWhoseDialogDoesNotComeIsDroppedAtItsTimeOut()
    {
        TDialogDriver late(50);
        late.answer(QStringLiteral("Да"));
        QVERIFY(fnWaitFor([&] { return late.missed() == 1; }));
        QCOMPARE(late.pending(), 0);
        // A timed-out answer moves from pending to missed, and that keeps allAnswered() false
        // although nothing is pending.
        QVERIFY(!late.allAnswered());

        // A dialog that comes afterwards is not answered by it.
        TDialogDriver now;
        now.answer(QStringLiteral("Нет"));
        QCOMPARE(fnAsk(QStringLiteral("later")), QMessageBox::No);
        QVERIFY(late.seen().isEmpty());
        QCOMPARE(now.seen().size(), 1);
    }

    void aDriverThatIsGoneOrDisarmedAnswersNothing()
    {
        auto gone = std::make_unique<TDialogDriver>();
        gone->answer(QStringLiteral("Да"));
        gone.reset();
        TDialogDriver disarmed;
        disarmed.answer(QStringLiteral("Да"));
        disarmed.disarm();
        QCOMPARE(disarmed.pending(), 0);
        // Unlike a time-out, disarming leaves allAnswered() true.
        QVERIFY(disarmed.allAnswered());

        TDialogDriver now;
        now.answer(QStringLiteral("Нет"));
        QCOMPARE(fnAsk(QStringLiteral("after")), QMessageBox::No);
        QVERIFY(disarmed.seen().isEmpty());
    }
};

LUMORA_WIDGET_TEST_MAIN(TestDialogDriver)
#include "test_dialog_driver.moc"
