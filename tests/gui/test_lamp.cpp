/*
 * Checks the lamp's bitmaps byte by byte and then the widget that shows a lamp. The bitmap test
 * goes through nine body colours and asks expectedKind what each pixel of the 13 by 13 picture
 * should be, so layout and colour are judged apart. The widget tests drive TSwitchLed through its
 * setters and read back state, shown colour, size and painted pixels. Each of them builds its own
 * lamp, so their order does not matter.
 */
#include "TestMain.h"
#include "Waits.h"

#include "app/SwitchLed.h"

#include <QFile>
#include <QPainter>
#include <QTest>
#include <QtEndian>

namespace
{
struct Rgb {
    int r, g, b;
};

enum class Kind { Key, Ring, Body };

// Which part of the lamp a pixel belongs to, by rows and columns counted from the top left.
Kind expectedKind(int row, int col)
{
    auto in = [col](int a, int b) { return col >= a && col <= b; };
    switch (row) {
    case 0:
        return in(4, 8) ? Kind::Ring : Kind::Key;
    case 1:
    case 11:
        return in(4, 8) ? Kind::Body : (in(2, 3) || in(9, 10)) ? Kind::Ring : Kind::Key;
    // The bottom ring is one pixel wider than the top one, columns 4 to 9 against 4 to 8, so row
    // 12 cannot share the case of row 0.
    case 12:
        return in(4, 9) ? Kind::Ring : Kind::Key;
    case 2:
    case 3:
    case 9:
    case 10:
        return in(2, 10) ? Kind::Body : (col == 1 || col == 11) ? Kind::Ring : Kind::Key;
    // Rows 4 to 8, the widest part: only columns 0 and 12 are left for the ring, and no key pixel
    // remains.
    default:
        return in(1, 11) ? Kind::Body : Kind::Ring;
    }
}

// Body colour expected for each lamp colour. None equals the ring's grey or the key's dark green,
// so a pixel of the wrong kind cannot pass as body.
const QList<QPair<TLedColor, Rgb>> kBodies = {
    {TLedColor::Aqua, {0x00, 0xFF, 0xFF}},   {TLedColor::Pink, {0xFF, 0x00, 0xFF}},
    {TLedColor::Purple, {0x80, 0x00, 0x80}}, {TLedColor::Red, {0xFF, 0x00, 0x00}},
    {TLedColor::Yellow, {0xFF, 0xFF, 0x00}}, {TLedColor::Green, {0x00, 0xFF, 0x00}},
    {TLedColor::Blue, {0x00, 0x00, 0xFF}},   {TLedColor::Orange, {0xFF, 0x99, 0x00}},
    {TLedColor::Black, {0x00, 0x00, 0x00}},
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // False lets the event go on to the widget; true would swallow the paint that is being
        // counted.
        return false;
    }
};

// A parent that paints a known background, so the lamp's corners can be checked.
class Backdrop : public QWidget
{
public:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(10, 20, 200)); }
};
} // namespace

class TestLamp : public QObject
{
    Q_OBJECT
private slots:
    void bitmapsFollowTheLampLayout()
    {
        for (const auto &[colour, body] : kBodies) {
            const QString name = QString::fromLatin1(fnLedResourceName(colour));
            QFile file(fnLedResourcePath(colour));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
            const QByteArray bmp = file.readAll();
            auto u32 = [&](int at) { return qFromLittleEndian<quint32>(bmp.constData() + at); };
            auto u16 = [&](int at) { return qFromLittleEndian<quint16>(bmp.constData() + at); };
            QCOMPARE(bmp.left(2), QByteArray("BM"));
            QCOMPARE(u32(14), 40u);         // info header size
            QCOMPARE(int(u32(18)), 13);     // width
            QCOMPARE(int(u32(22)), 13);     // height, positive: bottom row first
            QCOMPARE(u16(28), quint16(24)); // bits per pixel
            QCOMPARE(u32(30), 0u);          // uncompressed
            // A row of 13 pixels takes 39 bytes and is padded to 40, a multiple of four; 13 such
            // rows make 520. The field at 10 says where they start.
            QCOMPARE(bmp.size() - int(u32(10)), 520);

            const int offset = int(u32(10));
            for (int row = 0; row < 13; ++row) {
                for (int col = 0; col < 13; ++col) {
                    // Row 0 is the top of the picture but the last one stored: row 0, col 2 lies
                    // 12 * 40 + 6 = 486 bytes past the offset.
                    const int at = offset + (12 - row) * 40 + col * 3;
                    // Pixels are stored blue, green, red. The uchar cast matters because char may
                    // be signed, and 0xFF would then read as -1.
                    const Rgb px{uchar(bmp[at + 2]), uchar(bmp[at + 1]), uchar(bmp[at])};
                    const Kind kind = expectedKind(row, col);
                    const QString where = QStringLiteral("%1 row %2 col %3").arg(name).arg(row).arg(col);
                    if (kind == Kind::Key) {
                        QVERIFY2(px.r == 0 && px.g == 0x80 && px.b == 0, qPrintable(where));
                    } else if (kind == Kind::Ring) {
                        QVERIFY2(px.r == 0x80 && px.g == 0x80 && px.b == 0x80, qPrintable(where));
                    } else if (row >= 3 && row <= 6 && col >= 3 && col <= 6) {
                        // The highlight blends towards white: never darker than the body.
                        QVERIFY2(px.r >= body.r && px.g >= body.g && px.b >= body.b, qPrintable(where));
                    } else {
                        QVERIFY2(px.r == body.r && px.g == body.g && px.b == body.b, qPrintable(where));
                    }
                }
            }
            // The highlight is really there.
            const int at = offset + (12 - 4) * 40 + 4 * 3;
            // The range check above would also pass for a flat body, so the pixel at row 4, col 4
            // must be strictly brighter in total.
            QVERIFY(uchar(bmp[at + 2]) + uchar(bmp[at + 1]) + uchar(bmp[at]) > body.r + body.g + body.b);
        }
    }

    void startsOffWithChangesAllowed()
    {
        TSwitchLed lamp;
        QCOMPARE(lamp.size(), QSize(13, 13));
        QCOMPARE(lamp.ledState(), TLedState::LedOff);
        QCOMPARE(lamp.shownColor(), TLedColor::Red);
        QVERIFY(lamp.allowChanges());
        lamp.setLedState(TLedState::LedOn);
        QCOMPARE(lamp.shownColor(), TLedColor::Green);
        lamp.setLedState(TLedState::LedDisabled);
        QCOMPARE(lamp.shownColor(), TLedColor::Black);
        lamp.setOnColor(TLedColor::Red);
        lamp.setLedState(TLedState::LedOn);
        QCOMPARE(lamp.shownColor(), TLedColor::Red); // on and off may look the same
    }

    void writesPaintAtOnceAndCornersShowTheParent()
    {
        Backdrop parent;
        parent.resize(40, 40);
        auto *lamp = new TSwitchLed(&parent);
        lamp->move(5, 5);
        const TEventCounter firstPaint(lamp, QEvent::Paint);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        // The first paint must be over before the second counter starts, or it would be added to
        // the paints caused by the writes.
        QVERIFY(fnWaitFor([&] { return firstPaint.count() > 0; }));

        const PaintCounter paints(lamp);
        // Nothing runs the event loop between the write and the count, so a paint that was merely
        // queued would leave the count at 0.
        lamp->setLedState(TLedState::LedOn);
        QCOMPARE(paints.count, 1); // painted before the writer returned
        lamp->setLedState(TLedState::LedOn);
        QCOMPARE(paints.count, 2); // the same value paints again

        const QImage shot = parent.grab().toImage();
        // Row 9 lies below the highlight square, so the plain body colour is expected.
        QCOMPARE(QColor(shot.pixel(5 + 6, 5 + 9)), QColor(0x00, 0xFF, 0x00)); // body
        QCOMPARE(QColor(shot.pixel(5 + 0, 5 + 0)), QColor(10, 20, 200));      // corner: the parent
        QCOMPARE(QColor(shot.pixel(5 + 12, 5 + 12)), QColor(10, 20, 200));
        QCOMPARE(QColor(shot.pixel(5 + 6, 5 + 0)), QColor(0x80, 0x80, 0x80)); // ring
    }

    void frozenLampIgnoresWritesAndForgetsThem()
    {
        TSwitchLed lamp;
        lamp.setLedState(TLedState::LedOn);
        lamp.setAllowChanges(false);
        lamp.setLedState(TLedState::LedDisabled);
        lamp.setOnColor(TLedColor::Blue);
        // Both setters must have no effect while frozen: the state and the on colour, which starts
        // as green, keep their values.
        QCOMPARE(lamp.ledState(), TLedState::LedOn);
        QCOMPARE(lamp.onColor(), TLedColor::Green);
        lamp.setAllowChanges(true);
        QCOMPARE(lamp.ledState(), TLedState::LedOn); // the ignored write does not come back
        QCOMPARE(lamp.shownColor(), TLedColor::Green);
    }

    void otherBoundsReturnToThirteenOnPaint()
    {
        QWidget parent;
        parent.resize(60, 60);
        auto *lamp = new TSwitchLed(&parent);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        const TEventCounter paints(lamp, QEvent::Paint);
        lamp->resize(30, 20);
        lamp->repaint();
        QVERIFY(fnWaitFor([&] { return paints.count() > 0; }));
        QCOMPARE(lamp->size(), QSize(13, 13));
    }
};

LUMORA_TEST_MAIN(TestLamp)
#include "test_lamp.moc"
