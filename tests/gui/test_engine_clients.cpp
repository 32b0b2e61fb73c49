#include "DialogDriver.h"
#include "FakeSearchService.h"
#include "TestMain.h"
#include "Waits.h"

#include "app/BulkDownload.h"
#include "app/PictureSaver.h"
#include "app/PreviewWindow.h"
#include "app/RunState.h"
#include "core/SourceCache.h"
#include "platform/io/Transport.h"
#include "platform/ui/SaveDialog.h"

#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QNetworkCookie>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace
{

QByteArray png(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// The window's side of the three engines, as little of it as they need.
class TEngineHost final : public TSaveHost, public TPreviewHost, public TTransportHome
{
public:
    QWidget window;
    THttpClient home; // the cookies the engines share
    QList<QByteArray> sources;
    qint64 received = 0;
    bool inTransfer = false;
    QStringList written;

    QWidget &saveWindow() override { return window; }
    void transferBegun(qint64) override { inTransfer = true; }
    void transferProgress(qint64 n) override { received = n; }
    void transferEnded() override { inTransfer = false; }
    void saved(const QString &fileName) override { written << fileName; }
    void downloadCancelled() override {}
    void downloadEnded() override {}

    int previewCount() const override { return int(sources.size()); }
    QImage previewThumbnail(int) const override { return QImage(40, 30, QImage::Format_RGB32); }
    QByteArray previewSource(int index) const override { return sources.value(index); }
    void previewMoved(int) override {}
    void previewSave(int) override {}
    bool previewMayLoad() const override { return true; }

    TTransport transport() const override { return TTransport(home, THttpPolicy()); }
    void keepCookies(const TTransport &given, const THttpClient &client) override { given.giveBack(client, home); }
};

} // namespace

// The single download, the preview and the download of many, each with a client of its own
// made from one transport: none takes another's answers or waits for it.
class TestEngineClients : public QObject
{
    Q_OBJECT

    TFakeSearchService svc;

private slots:
    void initTestCase() { QVERIFY(svc.start()); }

    void thePreviewAndABulkDownloadRunWhileTheSaverIsBusy()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TEngineHost host;
        host.window.show();
        QNetworkCookie cookie("pass", "1");
        cookie.setDomain(QStringLiteral("src.localhost"));
        cookie.setPath(QStringLiteral("/"));
        host.home.addCookie(cookie);
        const QByteArray base = "http://src.localhost:" + QByteArray::number(svc.port());
        // Every engine goes out with what the home holds, and is refused without it.
        const auto guarded = [](TFakeResponse r) {
            r.requireCookie = "pass=1";
            return r;
        };
        // The saver's source comes a third of the way and is held there; it sets a cookie.
        const QByteArray big = png(QSize(900, 700), Qt::red);
        TFakeResponse saverAnswer = guarded(TFakeResponse::ok(big, "image/png"));
        saverAnswer.held = true;
        saverAnswer.holdAfter = big.size() / 3;
        saverAnswer.addHeader("Set-Cookie", "saver=1; Path=/");
        svc.setResponse("/saver.png", saverAnswer);
        // The preview's source is held before it comes.
        TFakeResponse previewAnswer = guarded(TFakeResponse::ok(png(QSize(300, 200), Qt::green), "image/png"));
        previewAnswer.held = true;
        svc.setResponse("/preview.png", previewAnswer);
        for (int n = 0; n < 5; ++n)
            svc.setResponse(svc.sourcePath(n), guarded(TFakeResponse::own()));

        TRunState state;
        TSaveDialog dialog;
        TPictureSaver saver(host, host, state, dialog);
        const QString saverFile = dir.filePath(QStringLiteral("saver.png"));
        TDialogDriver driver;
        driver.handleNext([saverFile](QWidget *modal) {
            modal->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(saverFile);
            static_cast<QDialog *>(modal)->accept();
        });
        QVERIFY(saver.save(TSaveMode::SourcePicture, QImage(), base + "/saver.png", QStringLiteral("saver")));
        QVERIFY(saver.downloading());
        QVERIFY(fnWaitFor([&] { return host.received == big.size() / 3; }, 20000));

        host.sources = {base + "/preview.png"};
        TSourceCache cache;
        TfmPreview preview(host, host, cache, nullptr);
        preview.showPicture(0);
        QVERIFY(fnWaitFor([&] { return svc.heldCount() == 2; }, 20000));
        QCOMPARE(preview.state(), TfmPreview::TState::Loading);

        // The download of many runs to its end meanwhile.
        QList<TSourceDownloads::TItem> items;
        for (int n = 0; n < 5; ++n) {
            TPictureRecord record;
            record.n = n + 1;
            record.keywords = QStringLiteral("кот");
            record.url = svc.sourceUrl(n);
            items.append({record});
        }
        TSourceDownloads::TOptions options;
        options.folder = dir.filePath(QStringLiteral("bulk"));
        QVERIFY(QDir().mkpath(options.folder));
        TBulkDownload bulk(nullptr, host, options, items);
        const TBulkOutcome outcome = bulk.run();
        QVERIFY(outcome.failures.isEmpty());
        QCOMPARE(outcome.written.size(), 5);
        for (const auto &[url, file] : outcome.written) {
            int n = 0;
            while (n < 5 && svc.sourceUrl(n) != url)
                ++n;
            QVERIFY(n < 5);
            QFile written(file);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(written.readAll(), svc.sourceBody(n));
        }
        // The other two are still where they were held, their transfers their own.
        QVERIFY(saver.downloading());
        QVERIFY(host.inTransfer);
        QCOMPARE(host.received, big.size() / 3);
        QCOMPARE(preview.state(), TfmPreview::TState::Loading);
        QCOMPARE(preview.transfers(), 1);

        svc.releaseHeld();
        QVERIFY(fnWaitFor([&] { return !saver.downloading(); }, 20000));
        QVERIFY(fnWaitFor([&] { return preview.state() == TfmPreview::TState::Source; }, 20000));
        QCOMPARE(host.written, QStringList{saverFile});
        QFile saved(saverFile);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), big);
        QCOMPARE(preview.sourceSize(), QSize(300, 200));
        QVERIFY(driver.allAnswered());
        // None was refused for a cookie, and what the saver's server set is the home's now.
        QCOMPARE(svc.requests().size(), 7);
        bool saverCookie = false;
        for (const QNetworkCookie &c : host.home.cookies())
            saverCookie = saverCookie || c.name() == "saver";
        QVERIFY(saverCookie);
    }
};

LUMORA_TEST_MAIN(TestEngineClients)
#include "test_engine_clients.moc"
