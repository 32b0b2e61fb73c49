/*
 * Checks that pictures and captions prepared by TCellPictureCache paint exactly as the originals
 * would, and that the cache stays within its limits. The painting tests draw the same content
 * twice on equal canvases, once directly and once from the cache, and compare the results pixel by
 * pixel. The others call ready for one cell or many and look at what comes back, at the number of
 * cells held and at the bytes spent on copies.
 */
#include "WidgetTestMain.h"

#include "platform/ui/CellPictureCache.h"

#include <QFontDatabase>
#include <QPainter>

namespace
{
// A picture whose every pixel differs from its neighbours, in the given format.
QImage fnPattern(QImage::Format format, QSize size = QSize(37, 23))
{
    // Built with alpha, then converted. Alpha runs from 128 up, at most 186 at the default size,
    // so in a format that keeps it every pixel is blended with the canvas and a mistake in
    // blending shows.
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba((x * 7 + y) & 0xff, (y * 11) & 0xff, (x * y) & 0xff, 128 + ((x + y) & 0x7f)));
    if (format != QImage::Format_Indexed8)
        return image.convertToFormat(format);
    // As the decoder gives grey files: 8 bits a pixel over a table of greys.
    QList<QRgb> greys(256);
    for (int i = 0; i < 256; ++i)
        greys[i] = qRgb(i, i, i);
    // Goes through greyscale first, so that each pixel is already a grey found in the table.
    return image.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_Indexed8, greys);
}

QImage fnCanvas()
{
    QImage canvas(80, 60, QImage::Format_ARGB32_Premultiplied);
    // An opaque, slightly coloured ground: a transparent pixel painted wrongly differs from it,
    // which a black or empty canvas could hide.
    canvas.fill(QColor(230, 240, 250));
    return canvas;
}
} // namespace

// Each test makes its own cache, so counts and bytes start afresh and the order of the tests does
// not matter.
class TestCellPictures : public QObject
{
    Q_OBJECT

    QFont captionFont() const { return QFontDatabase::systemFont(QFontDatabase::GeneralFont); }

private slots:
    void readyPicturePaintsAsThePictureItself_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("24-bit colour, as decoded") << int(QImage::Format_RGB888);
        QTest::newRow("8-bit grey, as decoded") << int(QImage::Format_Indexed8);
        QTest::newRow("8-bit grey without a table") << int(QImage::Format_Grayscale8);
        QTest::newRow("already the screen's") << int(QImage::Format_RGB32);
        QTest::newRow("with transparency") << int(QImage::Format_ARGB32);
    }
    void readyPicturePaintsAsThePictureItself()
    {
        QFETCH(int, format);
        const QImage picture = fnPattern(QImage::Format(format));
        TCellPictureCache cache;
        const TCellPictureCache::TReady &ready =
            cache.ready(0, picture, QStringLiteral("(1) 23 х 37"), captionFont(), 4);
        QImage direct = fnCanvas();
        // The painter is a temporary and ends with the statement, so the canvas is finished before
        // it is compared.
        QPainter(&direct).drawImage(5, 7, picture);
        QImage cached = fnCanvas();
        QPainter(&cached).drawImage(5, 7, ready.picture);
        QCOMPARE(cached, direct);
    }

    void readyCaptionPaintsAsDrawnText_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::newRow("first") << QStringLiteral("(1) 60 х 80");
        QTest::newRow("wide") << QStringLiteral("(999) 150 х 200");
    }
    void readyCaptionPaintsAsDrawnText()
    {
        QFETCH(QString, caption);
        const QFont font = captionFont();
        TCellPictureCache cache;
        const TCellPictureCache::TReady &ready = cache.ready(3, fnPattern(QImage::Format_RGB888), caption, font, 4);
        const QFontMetrics metrics(font);
        // The width kept with the caption must equal a fresh measurement, so that text placed by
        // it sits where measured text would.
        QCOMPARE(ready.captionWidth, metrics.horizontalAdvance(caption));
        // At the same place: the baseline lies the font's ascent below the top.
        QImage drawn = fnCanvas();
        {
            QPainter p(&drawn);
            p.setFont(font);
            p.drawText(3, 20 + metrics.ascent(), caption);
        }
        QImage laidOut = fnCanvas();
        {
            QPainter p(&laidOut);
            p.setFont(font);
            p.drawStaticText(3, 20, ready.caption);
        }
        QCOMPARE(laidOut, drawn);
    }

    void anotherPictureInTheSameCellIsNotTheOldOne()
    {
        TCellPictureCache cache;
        QImage red(10, 10, QImage::Format_RGB888);
        red.fill(Qt::red);
        QImage blue(10, 10, QImage::Format_RGB888);
        blue.fill(Qt::blue);
        const QString caption = QStringLiteral("(1) 10 х 10");
        // Cell, size, caption and font are the same in this call and the next; only the picture
        // differs. A cache that compared just those would return red again.
        QCOMPARE(QColor(cache.ready(0, red, caption, captionFont(), 4).picture.pixel(5, 5)), QColor(Qt::red));
        // The next run's first picture, of the same size and caption.
        QCOMPARE(QColor(cache.ready(0, blue, caption, captionFont(), 4).picture.pixel(5, 5)), QColor(Qt::blue));
        // The reverse case: the picture stays and the caption changes, so the caption has to be
        // compared as well.
        QCOMPARE(cache.ready(0, blue, QStringLiteral("(1) 9 х 9"), captionFont(), 4).caption.text(),
                 QStringLiteral("(1) 9 х 9"));
    }

    void holdsNoMoreCellsThanTheViewShows()
    {
        TCellPictureCache cache;
        const QImage picture = fnPattern(QImage::Format_RGB888);
        for (int cell = 0; cell < 200; ++cell)
            cache.ready(cell, picture, QStringLiteral("(%1) 23 х 37").arg(cell + 1), captionFont(), 6);
        // 200 cells were asked for with a limit of 6, so older ones must have been dropped along
        // the way.
        QCOMPARE(cache.count(), 6);
        // The view grew smaller: so does what is kept.
        cache.ready(0, picture, QStringLiteral("(1) 23 х 37"), captionFont(), 2);
        // A single call with the smaller limit is enough to bring 6 down to 2.
        QCOMPARE(cache.count(), 2);
    }

    // Many cells of pictures just small enough to be copied: the copies stay within their
    // limit. A large picture is never copied, and is drawn as it is.
    void holdsNoMoreCopiesThanItsLimit()
    {
        TCellPictureCache cache;
        // At 4 bytes a pixel one copy takes 511 x 511 x 4 = 1,044,484 bytes, and a hundred about
        // 104 million. The cell limit of 100 drops nothing here, which leaves the byte limit to do
        // the work.
        QImage medium(511, 511, QImage::Format_RGB888);
        medium.fill(Qt::darkGreen);
        for (int cell = 0; cell < 100; ++cell)
            QCOMPARE(QColor(cache.ready(cell, medium, QStringLiteral("(1)"), captionFont(), 100).picture.pixel(9, 9)),
                     QColor(Qt::darkGreen));
        QVERIFY(cache.copyBytes() <= TCellPictureCache::kMaxCopyBytes);
        // The lower bound shows that copies are really made; a cache that copied nothing would
        // pass the check above with 0 bytes.
        QVERIFY(cache.copyBytes() >= TCellPictureCache::kMaxCopyBytes / 2);

        TCellPictureCache uncopied;
        QImage large(2048, 1024, QImage::Format_RGB888);
        large.fill(Qt::darkBlue);
        for (int cell = 0; cell < 40; ++cell) {
            const QImage &ready = uncopied.ready(cell, large, QStringLiteral("(1)"), captionFont(), 40).picture;
            // The same address means the pixel data is shared with the original. constBits is used
            // because bits would detach the image and make a copy itself.
            QCOMPARE(ready.constBits(), large.constBits());
        }
        // All 40 cells are held although none has a copy: the cell count and the copy bytes are
        // separate limits.
        QCOMPARE(uncopied.count(), 40);
        QCOMPARE(uncopied.copyBytes(), 0);
    }
};

LUMORA_WIDGET_TEST_MAIN(TestCellPictures)
#include "test_cell_pictures.moc"
