// Preview memory: the real window previews N large source pictures one after another (Space,
// then Right), each fetched from a loopback service, and reports what the preview's cache
// and the process hold. It fails only when the cache holds more than its bound.
//
//   lumora_bench_preview [--pictures N] [--size WxH]      (200 pictures of 4000 x 3000)
#include "FakeSearchService.h"
#include "ProcMemory.h"
#include "TestMain.h"
#include "Waits.h"

#include "app/unLumora.h"
#include "core/PictureCaption.h"
#include "platform/ui/DrawGrid.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>
#include <cstdio>
#include <unistd.h>

namespace
{

// Noise, so that the file is about as large as a photograph of that size.
QByteArray fnNoiseJpeg(QSize size)
{
    // This format keeps a pixel in one 32-bit word, which is what lets the loop below write a row
    // as an array of quint32. Changing the format means changing the loop too.
    QImage image(size, QImage::Format_RGB32);
    // The fixed seed gives the same pixels on each run, so that the figures of two runs can be
    // compared.
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = 0xFF000000u | (random.generate() & 0x00FFFFFFu);
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return out;
}

double fnMiB(long long bytes)
{
    return double(bytes) / (1024 * 1024);
}

} // namespace

int main(int argc, char *argv[])
{
    prPrepareApplication();
    QApplication app(argc, argv);
    prSetApplicationTitle();
    const QStringList args = app.arguments();
    auto option = [&](const char *name, const QString &def) {
        // A name given last, with no value after it, counts as not given and leaves the default.
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : def;
    };
    const int pictures = option("--pictures", QStringLiteral("200")).toInt();
    const QStringList size = option("--size", QStringLiteral("4000x3000")).split(QLatin1Char('x'));
    // A missing part or one that is no number becomes 0: "4000" gives 4000 x 0, which isEmpty()
    // refuses below with the usage text.
    const QSize sourceSize(size.value(0).toInt(), size.value(1).toInt());
    if (pictures < 1 || sourceSize.isEmpty()) {
        std::fprintf(stderr, "usage: lumora_bench_preview [--pictures N] [--size WxH]\n");
        return 2;
    }

    TFakeSearchService svc;
    if (!svc.start())
        return 1;
    const QByteArray source = fnNoiseJpeg(sourceSize);
    svc.setResponse("/big/*", TFakeResponse::ok(source, "image/jpeg"));

    TfmLumora window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    for (int i = 0; i < pictures; ++i) {
        QImage thumb(160, 120, QImage::Format_RGB888);
        // 37 and 360 share no factor, so the hues step round the circle and repeat only after 360
        // pictures; picture 10 has hue 370 % 360 = 10.
        thumb.fill(QColor::fromHsv(i * 37 % 360, 200, 200));
        // The entries go straight into the session, so no search runs; the window has to be told
        // of them by the calls after the loop.
        window.session().pictures().push_back(
            {fnPictureCaption(i + 1, 120, 160), thumb, svc.url("/big/" + QByteArray::number(i) + ".jpg")});
    }
    window.FormResize();
    window.prSetTextAll();
    // A disabled widget does not take the keyboard focus, so the grid is enabled first.
    window.dgPictures->setEnabled(true);
    window.dgPictures->setFocus();
    window.dgPictures->setCurrent(0, 0);

    // Taken after the JPEG and the thumbnails are made, so that the growth reported below does not
    // count them.
    const long long before = fnTreeResidentBytes(getpid(), false);
    long long peak = before;
    long long halfway = before;
    qint64 peakCache = 0;
    int shown = 0;
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(window.dgPictures, Qt::Key_Space);
    TfmPreview *preview = window.preview();
    for (int i = 0; i < pictures; ++i) {
        // Space has already opened the first picture, so Right is pressed one time fewer than
        // there are pictures.
        if (i > 0)
            QTest::keyClick(preview, Qt::Key_Right);
        // Either outcome ends the wait. A picture that fails or outlasts the minute is not counted
        // as shown, and the run goes on to the next.
        fnWaitFor(
            [&] {
                return preview->state() == TfmPreview::TState::Source || preview->state() == TfmPreview::TState::Failed;
            },
            60000);
        shown += preview->state() == TfmPreview::TState::Source ? 1 : 0;
        // Memory is sampled once a picture, after it has settled; a short rise while it is being
        // decoded can be missed.
        peak = std::max(peak, fnTreeResidentBytes(getpid(), false));
        peakCache = std::max(peakCache, window.previewCache().bytes());
        // With 200 pictures this is i = 99, the hundredth. With one picture it is -1, which never
        // comes, and halfway keeps the value from before the preview.
        if (i == pictures / 2 - 1)
            halfway = fnTreeResidentBytes(getpid(), false);
    }
    const qint64 ms = clock.elapsed();
    const long long atEnd = fnTreeResidentBytes(getpid(), false);
    // Read before Escape, while the last picture is still on show. At four bytes a pixel, 4000 x
    // 3000 is about 45.8 MiB.
    const qint64 shownBytes = preview->shownImage().sizeInBytes();
    QTest::keyClick(preview, Qt::Key_Escape);
    const long long closed = fnTreeResidentBytes(getpid(), false);

    std::printf("Preview memory: %d pictures of %d x %d, %.1f MiB each (JPEG), %d shown, %.1f s\n", pictures,
                sourceSize.width(), sourceSize.height(), fnMiB(source.size()), shown, double(ms) / 1000);
    std::printf("  cache bound                         %8.1f MiB\n", fnMiB(window.previewCache().maxBytes()));
    std::printf("  cache at most                       %8.1f MiB (%d files at the end)\n", fnMiB(peakCache),
                window.previewCache().count());
    std::printf("  picture shown, decoded              %8.1f MiB\n", fnMiB(shownBytes));
    std::printf("  resident before the first preview   %8.1f MiB\n", fnMiB(before));
    // Set beside the figure after the last picture, this tells whether memory levels off or goes
    // on growing with the number of pictures.
    std::printf("  resident after the first half       %8.1f MiB (+%.1f)\n", fnMiB(halfway), fnMiB(halfway - before));
    std::printf("  resident at most while previewing   %8.1f MiB (+%.1f)\n", fnMiB(peak), fnMiB(peak - before));
    std::printf("  resident after the last one         %8.1f MiB (+%.1f)\n", fnMiB(atEnd), fnMiB(atEnd - before));
    std::printf("  resident once the preview closed    %8.1f MiB (+%.1f)\n", fnMiB(closed), fnMiB(closed - before));
    // Success needs both the cache within its bound and each picture shown; the resident figures
    // are only reported.
    return peakCache <= window.previewCache().maxBytes() && shown == pictures ? 0 : 1;
}
