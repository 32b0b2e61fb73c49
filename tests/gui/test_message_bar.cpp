#include "WidgetTestMain.h"

#include "platform/ui/HintManager.h"
#include "platform/ui/MessageBar.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QSignalSpy>

// The message bar on its own: its height for its width, the text wrapped and cut, its two
// buttons.
class TestMessageBar : public QObject
{
    Q_OBJECT

    static int lines(const TMessageBar &bar, int width)
    {
        const int step = QFontMetrics(bar.font()).lineSpacing();
        return std::max(1, (bar.heightForWidth(width) - 8) / step);
    }

private slots:
    void aShortSentenceTakesOneLine()
    {
        TMessageBar bar;
        bar.showMessage(TMessageBar::TLevel::Warning, QStringLiteral("Сайт ограничил число запросов"));
        QVERIFY(!bar.isHidden());
        QCOMPARE(lines(bar, 500), 1);
        QCOMPARE(bar.heightForWidth(500), 30); // the buttons' height and the padding
        QCOMPARE(bar.actionText(), QString());
        QVERIFY(bar.actionButton()->isHidden());
        QCOMPARE(fnHint(&bar), QString());
    }

    // An address is one long word: it wraps where the line ends, not past the bar's edge.
    void aLongAddressWraps()
    {
        TMessageBar bar;
        const QString address = QStringLiteral("https://cdn.localhost/") + QString(60, u'a');
        bar.showMessage(TMessageBar::TLevel::Error, address, QStringLiteral("Повторить"));
        // Its last part alone is wider than the text's room at 400 (the icon, the button and
        // the cross take some 140): it takes two lines of its own.
        QVERIFY(QFontMetrics(bar.font()).horizontalAdvance(QString(60, u'a')) > 400 - 140);
        QCOMPARE(lines(bar, 400), 3);
        QCOMPARE(bar.text(), address);
        // All of it fits in its lines: no hint needed.
        bar.resize(400, bar.heightForWidth(400));
        QCOMPARE(fnHint(&bar), QString());
        // Wider, one line.
        QCOMPARE(lines(bar, 2000), 1);
    }

    // More than three lines are cut; the whole text, as it came, is the bar's hint.
    void aTextTooLongIsCutAndWholeInTheHint()
    {
        TMessageBar bar;
        const QString text = QStringLiteral("<b>не жирный</b> ") + QString(2000, u'x');
        bar.showMessage(TMessageBar::TLevel::Information, text);
        bar.resize(400, bar.heightForWidth(400));
        QCOMPARE(lines(bar, 400), TMessageBar::kMaxLines);
        QCOMPARE(bar.text(), text);
        QCOMPARE(fnHint(&bar), text);
        // A short one after it is whole: the hint goes.
        bar.showMessage(TMessageBar::TLevel::Information, QStringLiteral("коротко"));
        QCOMPARE(fnHint(&bar), QString());
    }

    void itsButtonAndItsCross()
    {
        TMessageBar bar;
        bar.resize(500, 30);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        bar.showMessage(TMessageBar::TLevel::Error, QStringLiteral("страница не загрузилась"),
                        QStringLiteral("Повторить"));
        QCOMPARE(bar.actionText(), QStringLiteral("Повторить"));
        QVERIFY(bar.actionButton()->isVisible());
        QSignalSpy action(&bar, &TMessageBar::actionClicked);
        QSignalSpy closed(&bar, &TMessageBar::closed);
        QTest::mouseClick(bar.actionButton(), Qt::LeftButton);
        QCOMPARE(action.size(), 1);
        QVERIFY(bar.isVisible());
        // The button lies beside the text, left of the cross, inside the bar.
        QVERIFY(bar.actionButton()->geometry().right() < bar.closeButton()->geometry().left());
        QVERIFY(bar.rect().contains(bar.closeButton()->geometry()));
        QTest::mouseClick(bar.closeButton(), Qt::LeftButton);
        QCOMPARE(closed.size(), 1);
        QVERIFY(bar.isHidden());
        QCOMPARE(action.size(), 1);
    }
};

LUMORA_WIDGET_TEST_MAIN(TestMessageBar)
#include "test_message_bar.moc"
