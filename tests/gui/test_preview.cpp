#include "DialogDriver.h"
#include "FakeSearchService.h"
#include "TestMain.h"
#include "Waits.h"
#include "WindowFixture.h"

#include "app/PictureShare.h"
#include "app/unLumora.h"
#include "core/PictureCaption.h"
#include "platform/io/HttpClient.h"
#include "platform/io/PictureImage.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/StatusBar.h"

#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryDir>
#include <memory>

class TestPreview : public QObject
{
    Q_OBJECT

    TFakeSearchService svc;
    // Made anew for each test, while the server and the dialog driver below are shared by all of
    // them and only cleared in between.
    std::unique_ptr<TfmLumora> fm;
    TDialogDriver driver;

    // The same image and format give the same bytes, so a test can encode a picture again and
    // compare it with what was saved.
    static QByteArray encoded(const QImage &image, const char *format)
    {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return out;
    }

    // Left half one colour, right half the other: a picture shown whole and the right way
    // round has both where they belong.
    static QImage halves(int w, int h, QColor left, QColor right)
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(right);
        // Columns below w / 2 get the left colour: for a width of 640 that is 0 to 319, and 320
        // onwards keeps the fill.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w / 2; ++x)
                image.setPixel(x, y, left.rgb());
        return image;
    }

    // The server's responses and the list's addresses are both built from this path, so picture n
    // in the list is answered by response n.
    static QByteArray path(int n) { return "/pictures/p" + QByteArray::number(n) + ".png"; }
    QByteArray address(int n) const { return svc.url(path(n)); }

    // Three pictures whose thumbnails are grey and whose sources are served as PNG files.
    void fill(int count = 3)
    {
        for (int i = 0; i < count; ++i) {
            QImage thumb(40, 30, QImage::Format_RGB888);
            thumb.fill(QColor(128, 128, 128));
            fm->session().pictures().push_back({fnPictureCaption(i + 1, 30, 40), thumb, address(i)});
        }
        fm->FormResize();
        fm->prSetTextAll();
        fm->dgPictures->setEnabled(true);
        fm->dgPictures->setCurrent(1, 0);
        fm->dgPictures->setCurrent(0, 0);
        fm->dgPictures->setFocus();
    }

    // Counts the requests logged for exactly this path since the last cleanup; a count that stays
    // at 1 shows that the cache was used.
    int requestsFor(const QByteArray &p) const
    {
        int n = 0;
        for (const TFakeRequest &r : svc.requests())
            n += r.path == p ? 1 : 0;
        return n;
    }

    // The first picture as one several services found: its sources those of `pictures`, in
    // that order, the services and sizes known.
    void group(const QList<int> &pictures)
    {
        static const QStringList services{QStringLiteral("Bing"), QStringLiteral("DuckDuckGo & Co"),
                                          QStringLiteral("Яндекс")};
        TPictureList refilled;
        for (size_t k = 0; k < fm->lsPictures().size(); ++k) {
            TPictureEntry entry = fm->lsPictures()[k];
            if (k == 0) {
                entry.source = address(pictures[0]);
                entry.otherSources.clear();
                for (int i = 1; i < pictures.size(); ++i)
                    entry.otherSources.append(address(pictures[i]));
                entry.services = services.mid(0, pictures.size());
                entry.sourceServices = entry.services;
                entry.sourceSizes = {QSize(640, 480), QSize(300, 200), QSize(90, 60)};
                entry.copies = int(pictures.size());
            }
            refilled.push_back(entry);
        }
        fm->session().pictures() = refilled;
    }

    static QComboBox *sourceList(TfmPreview *preview)
    {
        return preview->findChild<QComboBox *>(QStringLiteral("cbPreviewSource"));
    }

    TfmPreview *openPreview()
    {
        QTest::keyClick(fm->dgPictures, Qt::Key_Space);
        return fm->preview();
    }

    static bool shownAs(TfmPreview *preview, TfmPreview::TState state)
    {
        // Runs the event loop while waiting, which the load needs in order to advance; a state not
        // reached within 10 seconds gives false.
        return fnWaitFor([&] { return preview->state() == state; }, 10000);
    }

    // The colour the window shows at a point given as a fraction of its picture area.
    static QColor shownAt(TfmPreview *preview, double fx, double fy)
    {
        // Fractions of the grabbed image's own size keep the point right whatever the window's
        // size or the screen's scaling.
        const QImage shot = preview->grab().toImage();
        return QColor(shot.pixel(int(shot.width() * fx), int(shot.height() * fy)));
    }

    // Each channel may be off by up to 23, which leaves room for JPEG loss and scaling but still
    // tells the test colours apart.
    static bool near(QColor a, QColor b)
    {
        return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
               std::abs(a.blue() - b.blue()) < 24;
    }

private slots:
    // The server runs for the whole class and has to be up before init() registers responses and
    // fill() asks it for addresses.
    void initTestCase() { QVERIFY(svc.start()); }

    void init()
    {
        fm = std::make_unique<TfmLumora>();
        fm->show();
        QVERIFY(QTest::qWaitForWindowExposed(fm.get()));
        // The three sources differ in size, format and colours, so the window title and the pixels
        // both say which one has arrived.
        svc.setResponse(path(0), TFakeResponse::ok(encoded(halves(640, 480, Qt::red, Qt::blue), "PNG"), "image/png"));
        svc.setResponse(path(1),
                        TFakeResponse::ok(encoded(halves(300, 200, Qt::green, Qt::yellow), "JPEG"), "image/jpeg"));
        svc.setResponse(path(2), TFakeResponse::ok(encoded(halves(90, 60, Qt::white, Qt::black), "PNG"), "image/png"));
        fill();
    }

    void cleanup()
    {
        // Read before disarm(), so that disarming cannot affect the answer. It is checked last,
        // because a failing QVERIFY2 returns at once and would leave the window and the server's
        // log to the next test.
        const bool answered = driver.allAnswered();
        driver.disarm();
        // The window goes before the responses do, so no load of its own is still running when
        // they are cleared.
        fm.reset();
        svc.clearResponses();
        svc.clearRequests();
        QVERIFY2(answered, "a dialog to be answered never came");
    }

    void spaceShowsTheSourceAndArrowsMove()
    {
        TfmPreview *preview = openPreview();
        QVERIFY(preview && preview->isVisible());
        QCOMPARE(preview->picture(), 0);
        QVERIFY(shownAs(preview, TfmPreview::TState::Source));
        // The format in the title is that of the downloaded file; the thumbnail has neither this
        // size nor a format name.
        QVERIFY(preview->windowTitle().contains(QStringLiteral("640 × 480, PNG, ")));
        QCOMPARE(preview->sourceSize(), QSize(640, 480));
        QVERIFY(fnWaitForPaint(preview));
        // The source's own pixels, whole and fitted: red on the left, blue on the right.
        QVERIFY(near(shownAt(preview, 0.3, 0.5), Qt::red));
        QVERIFY(near(shownAt(preview, 0.7, 0.5), Qt::blue));
        QVERIFY(preview->message().isEmpty());

        // The key goes to the preview, yet the table's current cell and the address panel have to
        // follow it.
        QTest::keyClick(preview, Qt::Key_Right);
        QCOMPARE(preview->picture(), 1);
        QCOMPARE(fm->dgPictures->col(), 1);
        QCOMPARE(fm->sbStatus->panelText(1), QString::fromUtf8(address(1)));
        QVERIFY(shownAs(preview, TfmPreview::TState::Source));
        QVERIFY(preview->windowTitle().contains(QStringLiteral("300 × 200, JPEG, ")));
        QVERIFY(fnWaitForPaint(preview));
        QVERIFY(near(shownAt(preview, 0.3, 0.5), Qt::green));

        // Back to the first from the cache, with no second request.
        QTest::keyClick(preview, Qt::Key_Left);
        QCOMPARE(fm->dgPictures->col(), 0);
        QVERIFY(shownAs(preview, TfmPreview::TState::Source));
        QCOMPARE(requestsFor(path(0)), 1);
        // No move past either end.
        QTest::keyClick(preview, Qt::Key_Left);
        QCOMPARE(preview->picture(), 0);

        QTest::keyClick(preview, Qt::Key_Space);
        QVERIFY(!preview->isVisible());
        // Closing lets go of the shown image; the downloaded source stays in the cache.
        QVERIFY(preview->shownImage().isNull());
    }

    void theMenuAndTheMiddleButtonOpenItToo()
    {
        fnPart<QAction>(*fm, "opPreview")->trigger();
        QVERIFY(fm->preview() && fm->preview()->isVisible());
        QCOMPARE(fm->preview()->picture(), 0);
        QTest::keyClick(fm->preview(), Qt::Key_Escape);
        QVERIFY(!fm->preview()->isVisible());

        const TRect r = fm->dgPictures->cellRect(2, 0);
        QTest::mouseClick(fm->dgPictures->viewport(), Qt::MiddleButton, {},
                          QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
        QVERIFY(fm->preview()->isVisible());
        QCOMPARE(fm->preview()->picture(), 2);
        QCOMPARE(fm->dgPictures->col(), 2);
    }

    void aFailingSourceSaysWhyInTheWindow_data()
    {
        // The kind chooses what the server sends, and the reason is a piece of the message that
        // the preview has to show.
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("status") << QByteArray("404") << QStringLiteral("сервер ответил кодом 404");
        QTest::newRow("no picture") << QByteArray("page") << QStringLiteral("это не картинка");
        QTest::newRow("too large") << QByteArray("endless") << QStringLiteral("файл больше 64 МБ");
        QTest::newRow("too many pixels") << QByteArray("pixels") << QStringLiteral("больше 100 мегапикселей");
        QTest::newRow("broken") << QByteArray("cut") << QStringLiteral("картинка повреждена");
        QTest::newRow("no address") << QByteArray("none") << QStringLiteral("нет адреса");
    }

    void aFailingSourceSaysWhyInTheWindow()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QString, reason);
        TFakeResponse answer = TFakeResponse::error(404);
        if (kind == "page") {
            answer = TFakeResponse::ok("<html><body>moved</body></html>");
        } else if (kind == "endless") {
            answer = TFakeResponse::ok(QByteArray());
            answer.framing = TFakeResponse::Framing::Close;
            answer.raw = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n";
            answer.endless = QByteArray(64 * 1024, 'x');
        } else if (kind == "pixels") {
            // A JPEG whose frame claims 12000 x 9000: refused on its head, never decoded.
            QByteArray jpeg = encoded(halves(40, 30, Qt::red, Qt::blue), "JPEG");
            const qsizetype sof = jpeg.indexOf("\xFF\xC0");
            QVERIFY(sof > 0);
            jpeg[sof + 5] = char(9000 >> 8);
            jpeg[sof + 6] = char(9000 & 0xFF);
            jpeg[sof + 7] = char(12000 >> 8);
            jpeg[sof + 8] = char(12000 & 0xFF);
            answer = TFakeResponse::ok(jpeg, "image/jpeg");
        } else if (kind == "cut") {
            // Its head intact, its pixel data overwritten.
            QByteArray png = encoded(halves(200, 100, Qt::red, Qt::blue), "PNG");
            const qsizetype idat = png.indexOf("IDAT");
            QVERIFY(idat > 0);
            png.replace(idat + 4, 16, QByteArray(16, 'z'));
            answer = TFakeResponse::ok(png, "image/png");
        } else if (kind == "none") {
            // The first picture's address is empty.
            TPictureList refilled;
            for (size_t k = 0; k < fm->lsPictures().size(); ++k) {
                TPictureEntry entry = fm->lsPictures()[k];
                if (k == 0)
                    entry.source = QByteArray();
                refilled.push_back(entry);
            }
            fm->session().pictures() = refilled;
        }
        svc.setResponse(path(0), answer);
        TfmPreview *preview = openPreview();
        QVERIFY(shownAs(preview, TfmPreview::TState::Failed));
        QVERIFY2(preview->message().contains(reason), qPrintable(preview->message()));
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        // The thumbnail stays in view.
        QCOMPARE(preview->shownImage().size(), QSize(40, 30));
        QVERIFY(preview->isVisible());
    }

    // A picture several services found: its first source dead, the preview shows the next by
    // itself, says why, and lists both.
    void aDeadSourceGivesWayToTheGroupsNext_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("404") << QByteArray("404") << QStringLiteral("сервер ответил кодом 404");
        QTest::newRow("a page, 200") << QByteArray("page")
                                     << QStringLiteral("это не картинка или её формат не читается");
        QTest::newRow("empty, 200") << QByteArray("empty")
                                    << QStringLiteral("это не картинка или её формат не читается");
    }

    void aDeadSourceGivesWayToTheGroupsNext()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QString, reason);
        svc.setResponse(path(3), kind == "404"    ? TFakeResponse::error(404)
                                 : kind == "page" ? TFakeResponse::ok("<html><body>gone</body></html>")
                                                  : TFakeResponse::ok(QByteArray(), "image/jpeg"));
        group({3, 1});
        TfmPreview *preview = openPreview();
        QVERIFY(shownAs(preview, TfmPreview::TState::Source));
        QCOMPARE(preview->sourceIndex(), 1);
        QCOMPARE(preview->sourceSize(), QSize(300, 200));
        QVERIFY(fnWaitForPaint(preview));
        QVERIFY(near(shownAt(preview, 0.3, 0.5), Qt::green));
        QCOMPARE(requestsFor(path(3)), 1);
        QCOMPARE(requestsFor(path(1)), 1);
        const QString told = preview->message();
        QVERIFY2(told.contains(QStringLiteral("Источник 1 (Bing) не загрузился: ") + reason + QLatin1Char('.')),
                 qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("Показан источник 2 из 2.")), qPrintable(told));
        QVERIFY2(preview->windowTitle().contains(QStringLiteral(", источник 2 из 2 — 300 × 200, JPEG, ")),
                 qPrintable(preview->windowTitle()));
        QComboBox *list = sourceList(preview);
        QVERIFY(list && list->isVisible());
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->currentIndex(), 1);
        QCOMPARE(list->itemText(0), QStringLiteral("1. Bing, 640 × 480 — ") + QString::fromUtf8(address(3)) +
                                        QStringLiteral(" (не загрузился)"));
        QCOMPARE(list->itemText(1), QStringLiteral("2. DuckDuckGo & Co, 300 × 200 — ") + QString::fromUtf8(address(1)));
        // The list stands above the picture, not over it.
        QVERIFY(list->geometry().bottom() < preview->height() / 4);
        // Ctrl+C in the table then takes the source shown, with its address.
        QTest::keyClick(preview, Qt::Key_Space);
        fm->dgPictures->setFocus();
        QTest::keyClick(fm->dgPictures, Qt::Key_C, Qt::ControlModifier);
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        QVERIFY(mime && mime->hasImage());
        QCOMPARE(qvariant_cast<QImage>(mime->imageData()).size(), QSize(300, 200));
        QCOMPARE(mime->text(), QString::fromUtf8(address(1)));
    }

    // Every source dead: each one's reason; Up and Down ask again.
    void everySourceDeadTellsEachReason()
    {
        svc.setResponse(path(3), TFakeResponse::error(404));
        svc.setResponse(path(4), TFakeResponse::ok("<html></html>"));
        group({3, 4});
        TfmPreview *preview = openPreview();
        QVERIFY(shownAs(preview, TfmPreview::TState::Failed));
        QCOMPARE(preview->message(),
                 QStringLiteral("Исходная картинка не показана: ни один из 2 источников не загрузился.\n"
                                "Источник 1 (Bing) не загрузился: сервер ответил кодом 404.\n"
                                "Источник 2 (DuckDuckGo & Co) не загрузился: это не картинка или её формат "
                                "не читается."));
        QCOMPARE(preview->shownImage().size(), QSize(40, 30));
        svc.setResponse(path(3), TFakeResponse::ok(encoded(halves(64, 48, Qt::white, Qt::black), "PNG"), "image/png"));
        QTest::keyClick(preview, Qt::Key_Down);
        QVERIFY(shownAs(preview, TfmPreview::TState::Source));
        QCOMPARE(preview->sourceIndex(), 0);
        QCOMPARE(preview->sourceSize(), QSize(64, 48));
        QCOMPARE(requestsFor(path(3)), 2);
    }

    // Up and Down move between a picture's sources; one shown before comes from the cache.
    void theKeysAndTheListChooseTheSource()
    {
        group({0, 1, 2});
        TfmPreview *preview = openPreview();
        QVERIFY(shownAs(preview, TfmPreview::TState::Source));
        QCOMPARE(preview->sourceIndex(), 0);
        QVERIFY(preview->message().isEmpty());
        QTest::keyClick(preview, Qt::Key_Down);
        QVERIFY(shownAs(preview, TfmPreview::TState::Source));
        QCOMPARE(preview->sourceSize(), QSize(300, 200));
        QVERIFY(preview->windowTitle().contains(QStringLiteral(", источник 2 из 3 — ")));
        QTest::keyClick(preview, Qt::Key_Up);
        QTest::keyClick(preview, Qt::Key_Up);
        QVERIFY(shownAs(preview, TfmPreview::TState::Source));
        QCOMPARE(preview->sourceIndex(), 2);
        QCOMPARE(preview->sourceSize(), QSize(90, 60));
        // The list, as a click on its item chooses.
        QComboBox *list = sourceList(preview);
        QCOMPARE(list->currentIndex(), 2);
        emit list->activated(0);
        QVERIFY(shownAs(preview, TfmPreview::TState::Source));
        QCOMPARE(preview->sourceSize(), QSize(640, 480));
        QCOMPARE(requestsFor(path(0)), 1);
        // The keys stay the preview's: a move to the next picture, which has one source.
        QTest::keyClick(preview, Qt::Key_Right);
        QCOMPARE(preview->picture(), 1);
        QVERIFY(!list->isVisible());
        QCOMPARE(preview->sources().size(), 1);
    }

    void movingOnOrClosingCancelsTheLoad()
    {
        TFakeResponse silent = TFakeResponse::own();
        silent.silent = true;
        svc.setResponse(path(0), silent);
        svc.setResponse(path(1), silent);
        TfmPreview *preview = openPreview();
        QVERIFY(fnWaitFor([&] { return requestsFor(path(0)) == 1; }));
        QCOMPARE(preview->state(), TfmPreview::TState::Loading);
        // The window answers while the source is awaited.
        QTest::keyClick(preview, Qt::Key_Right);
        QCOMPARE(preview->picture(), 1);
        QCOMPARE(preview->transfers(), 1);
        QVERIFY(fnWaitFor([&] { return requestsFor(path(1)) == 1; }));
        QTest::keyClick(preview, Qt::Key_Escape);
        QVERIFY(!preview->isVisible());
        QCOMPARE(preview->transfers(), 0);
        // A download of the table goes on as ever.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = dir.filePath(QStringLiteral("third.png"));
        driver.handleNext([name](QWidget *modal) {
            modal->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name);
            static_cast<QDialog *>(modal)->accept();
        });
        fm->dgPictures->setCurrent(2, 0);
        QTest::keyClick(fm->dgPictures, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(fnWaitFor([&] { return !fm->runState().busy(); }));
        QFile saved(name);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().startsWith("\x89PNG"));
    }

    void enterSavesTheSourceWithoutFetchingItAgain()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TfmPreview *preview = openPreview();
        QVERIFY(shownAs(preview, TfmPreview::TState::Source));
        const QString name = dir.filePath(QStringLiteral("saved.png"));
        // The handler is set before Enter is pressed, because the file dialog runs inside that key
        // press.
        driver.handleNext([name](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            // A dialog of another kind is closed, so the test goes on to its checks and does not
            // wait for ever.
            if (!dialog) {
                modal->close();
                return;
            }
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name);
            // QFileDialog narrows accept() to protected, so it is called through QDialog, where it
            // is public. It is virtual, so the file dialog's own version still runs.
            static_cast<QDialog *>(dialog)->accept();
        });
        QTest::keyClick(preview, Qt::Key_Return);
        QVERIFY(driver.allAnswered());
        QFile saved(name);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Byte for byte what the server sent: the file is the download itself, not the shown
        // picture encoded again.
        QCOMPARE(saved.readAll(), encoded(halves(640, 480, Qt::red, Qt::blue), "PNG"));
        QCOMPARE(requestsFor(path(0)), 1);
    }

    // A thumbnail kept in the screen's form goes out as it was decoded, as before it was.
    void theClipboardGetsTheThumbnailAsDecoded()
    {
        QImage decoded(40, 30, QImage::Format_RGB888);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                decoded.setPixel(x, y, qRgb(x * 6, y * 8, (x * y) & 0xff));
        fm->session().pictures().clear();
        fm->session().pictures().push_back({fnPictureCaption(1, 30, 40), fnScreenPicture(decoded), address(0)});
        QCOMPARE(fm->lsPictures()[0].bitmap.format(), QImage::Format_RGB32);
        fm->FormResize();
        fm->dgPictures->setCurrent(0, 0);
        QTest::keyClick(fm->dgPictures, Qt::Key_C, Qt::ControlModifier);
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        QVERIFY(mime && mime->hasImage());
        QCOMPARE(qvariant_cast<QImage>(mime->imageData()), decoded);
    }

    // A large source goes on the clipboard as it came, at once; its PNG comes from a thread of
    // its own, and all of it goes when another program takes the clipboard. Before, the
    // window decoded it and held its pixels, and encoded PNG on its own thread when asked.
    void aLargeSourceGoesOnTheClipboardWithoutTheWindowsThread()
    {
        const QByteArray jpeg = encoded(halves(2600, 2000, Qt::red, Qt::blue), "JPEG");
        svc.setResponse(path(0), TFakeResponse::ok(jpeg, "image/jpeg"));
        TfmPreview *preview = openPreview();
        QVERIFY(shownAs(preview, TfmPreview::TState::Source));
        QTest::keyClick(preview, Qt::Key_Space);
        fm->dgPictures->setFocus();
        QTest::keyClick(fm->dgPictures, Qt::Key_C, Qt::ControlModifier);
        const QPointer<QMimeData> mime = const_cast<QMimeData *>(QGuiApplication::clipboard()->mimeData());
        QVERIFY(mime);
        // The file as it came, and no decoded picture for the toolkit to encode here.
        QCOMPARE(mime->data(QStringLiteral("image/jpeg")), jpeg);
        QVERIFY(!mime->hasImage());
        QCOMPARE(mime->text(), QString::fromUtf8(address(0)));
        QTRY_VERIFY_WITH_TIMEOUT(mime->hasFormat(QStringLiteral("image/png")), 20000);
        const QImage png = QImage::fromData(mime->data(QStringLiteral("image/png")), "PNG");
        QCOMPARE(png.size(), QSize(2600, 2000));
        QVERIFY(near(png.pixel(10, 10), Qt::red));
        QVERIFY(near(png.pixel(2590, 10), Qt::blue));
        QGuiApplication::clipboard()->setText(QStringLiteral("другое"));
        QVERIFY(mime.isNull());
    }

    void ctrlCPutsThePictureAndItsAddressOnTheClipboard()
    {
        // Before any preview: the thumbnail.
        QTest::keyClick(fm->dgPictures, Qt::Key_C, Qt::ControlModifier);
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        QVERIFY(mime && mime->hasImage());
        QCOMPARE(qvariant_cast<QImage>(mime->imageData()).size(), QSize(40, 30));
        QCOMPARE(mime->text(), QString::fromUtf8(address(0)));

        // Once the preview has it: the source at its full size.
        TfmPreview *preview = openPreview();
        QVERIFY(shownAs(preview, TfmPreview::TState::Source));
        // The preview is closed before copying, so the full-size picture has to come from what was
        // kept of the download, not from the open window.
        QTest::keyClick(preview, Qt::Key_Space);
        fm->dgPictures->setFocus();
        QTest::keyClick(fm->dgPictures, Qt::Key_C, Qt::ControlModifier);
        // Fetched again because the copy has replaced the clipboard's contents, and the earlier
        // pointer belonged to the old ones.
        mime = QGuiApplication::clipboard()->mimeData();
        const QImage copied = qvariant_cast<QImage>(mime->imageData());
        QCOMPARE(copied.size(), QSize(640, 480));
        QVERIFY(near(copied.pixel(10, 10), Qt::red));
        QVERIFY(near(copied.pixel(630, 10), Qt::blue));
        QCOMPARE(mime->text(), QString::fromUtf8(address(0)));
    }

    // A search or a download the user starts comes first.
    void aBusyWindowStopsTheLoad()
    {
        TFakeResponse silent = TFakeResponse::own();
        silent.silent = true;
        svc.setResponse(path(0), silent);
        TfmPreview *preview = openPreview();
        QVERIFY(fnWaitFor([&] { return requestsFor(path(0)) == 1; }));
        // As a search or a download begins.
        fm->runState().setBusy(true);
        QVERIFY(fnWaitFor([&] { return preview->state() == TfmPreview::TState::Interrupted; }));
        QCOMPARE(preview->transfers(), 0);
        QVERIFY(preview->message().contains(QStringLiteral("прервана")));
        fm->runState().setBusy(false);
    }

    void aDragOffersThePictureTheAddressAndAFile()
    {
        const QImage thumb = fm->lsPictures()[0].bitmap;
        TDragFiles files;
        const QString png = files.write(QByteArray(), "png", thumb, address(0), 1);
        QVERIFY(!png.isEmpty());
        QVERIFY(png.startsWith(files.folder() + QLatin1Char('/')));
        QCOMPARE(QFileInfo(png).fileName(), QStringLiteral("p0.png"));
        QCOMPARE(QImage(png).size(), thumb.size());
        const QByteArray source = encoded(halves(64, 48, Qt::red, Qt::blue), "JPEG");
        const QString jpg = files.write(source, "jpeg", QImage(), "http://h.localhost/a/b/photo.JPEG?x=1", 2);
        QCOMPARE(QFileInfo(jpg).fileName(), QStringLiteral("photo.jpg"));
        QFile written(jpg);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), source);

        std::unique_ptr<QMimeData> mime(fnPictureMime(thumb, address(0), png));
        QVERIFY(mime->hasImage());
        QCOMPARE(mime->urls(), QList<QUrl>{QUrl::fromLocalFile(png)});
        QCOMPARE(mime->text(), QString::fromUtf8(address(0)));
        const QByteArray moz = mime->data(QStringLiteral("text/x-moz-url"));
        const QString mozText = QString::fromUtf16(reinterpret_cast<const char16_t *>(moz.constData()), moz.size() / 2);
        QVERIFY(mozText.startsWith(QString::fromUtf8(address(0)) + QLatin1Char('\n')));

        // Only the last few stay, and the folder goes with its owner.
        QString first = png;
        for (int i = 0; i < TDragFiles::kKept; ++i)
            files.write(QByteArray(), "png", thumb, address(0), 1);
        QVERIFY(!QFile::exists(first));
        const QString folder = files.folder();
        QVERIFY(QDir(folder).exists());
        {
            TDragFiles gone;
            const QString made = gone.write(QByteArray(), "png", thumb, address(0), 1);
            QVERIFY(QFile::exists(made));
            first = gone.folder();
        }
        QVERIFY(!QDir(first).exists());
    }

    void dragFileNamesAreSafe_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QByteArray("http://a.localhost/x/cat.jpg") << QByteArray("jpeg")
                               << QStringLiteral("cat.jpg");
        // The ending follows the format of the data, not the address, so the file's name agrees
        // with its contents.
        QTest::newRow("format wins") << QByteArray("http://a.localhost/x/cat.jpg") << QByteArray("png")
                                     << QStringLiteral("cat.png");
        // Leading dots are dropped, so the dragged file is not a hidden one.
        QTest::newRow("hidden") << QByteArray("http://a.localhost/..bashrc") << QByteArray("gif")
                                << QStringLiteral("bashrc.gif");
        // The escapes are decoded before the name is cut out: a/../b c.png leaves b c.png, and the
        // space becomes an underscore.
        QTest::newRow("escapes") << QByteArray("http://a.localhost/a%2F..%2Fb%20c.png") << QByteArray("png")
                                 << QStringLiteral("b_c.png");
        QTest::newRow("no name") << QByteArray("http://a.localhost/") << QByteArray("webp")
                                 << QStringLiteral("картинка-7.webp");
        // Any other scheme gets the numbered name, even though this address has a last part that
        // could have served.
        QTest::newRow("not web") << QByteArray("file:///etc/passwd") << QByteArray("png")
                                 << QStringLiteral("картинка-7.png");
        // A format that cannot be an ending falls back to png, so its path characters never reach
        // the file name.
        QTest::newRow("odd format") << QByteArray("http://a.localhost/p.x") << QByteArray("../sh")
                                    << QStringLiteral("p.png");
    }

    void dragFileNamesAreSafe()
    {
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, format);
        QFETCH(QString, name);
        // The 7 is the picture's number, used only when the address yields no name, as in
        // картинка-7.
        QCOMPARE(fnDragFileName(address, format, 7), name);
    }
};

LUMORA_TEST_MAIN(TestPreview)
#include "test_preview.moc"
