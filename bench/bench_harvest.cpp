// One measured search run of the real main window against the benchmark's service:
// keywords typed into the box, Enter, and the run (which happens inside that key press)
// timed to its end. Prints one line of JSON; exits 1 when not every picture was
// harvested with its own source.
//
//   lumora_bench_harvest --port P --expect N [--max N] [--sample] [--searches N] [--shot FILE]
//                        [--profile ID --tls-port Q [--thumb-port R]]
//
// With --sample a zero timer records when each picture count was first seen, when the
// first picture came, and the longest gap between two turns of the event loop (it slows
// the run a little, so the wall of a sampled run is not the one to compare). With
// --searches N the same search is made N times in a row and the memory after the last
// is reported beside the first's (each taken 300 ms after its search, the pause between two).
//
// With --profile the run is that of the named profile (a web one: Bing's pages and
// thumbnails over HTTPS on the service's TLS front at port Q, given with --tls-port).
//
// With --shot, the window as the screen shows it once the run's end has been painted is
// written to FILE (PNG), for comparing looks between builds.
#include "ProcMemory.h"
#include "WindowFixture.h"

#include "SearchWait.h"
#include "app/Application.h"
#include "app/SearchAdapters.h"
#include "app/unLumora.h"
#include "core/PictureCaption.h"
#include "platform/io/SettingsFile.h"
#include "platform/ui/SpinEdit.h"
#include "search/SiteProfile.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

// Seconds per picture between pictures first and last (counted from 1), from the times
// at which each count was first seen.
double perPicture(const std::vector<qint64> &seenNs, int first, int last)
{
    if (last >= int(seenNs.size()) || first < 1 || seenNs[size_t(first)] < 0 || seenNs[size_t(last)] < 0)
        return -1;
    return double(seenNs[size_t(last)] - seenNs[size_t(first)]) / 1e9 / (last - first);
}

} // namespace

int main(int argc, char *argv[])
{
    prPrepareApplication();
    QApplication app(argc, argv);
    prSetApplicationTitle();
    const QStringList args = app.arguments();
    auto option = [&](const char *name, int def) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : def;
    };
    const int port = option("--port", 0);
    const int expect = option("--expect", 999);
    const int max = option("--max", 999);
    const bool sample = args.contains(QStringLiteral("--sample"));
    const int searches = std::max(1, option("--searches", 1));
    const qsizetype shotAt = args.indexOf(QStringLiteral("--shot"));
    const QString shot = shotAt >= 0 && shotAt + 1 < args.size() ? args[shotAt + 1] : QString();
    const qsizetype profileAt = args.indexOf(QStringLiteral("--profile"));
    const QString profile = profileAt >= 0 && profileAt + 1 < args.size() ? args[profileAt + 1] : QString();
    const int tlsPort = option("--tls-port", 0);
    // The web thumbnails from another front (an HTTP/2 one) when given.
    const int thumbPort = option("--thumb-port", tlsPort);

    // The program takes the number of thumbnails in flight from its settings, as a user's does.
    prRemoveSettingsFile();
    const int connections = option("--connections", 0);
    if (connections > 0) {
        TIniFile settings(fnSettingsLocation(QCoreApplication::applicationFilePath()));
        settings.writeInteger(QStringLiteral("Sites"), QStringLiteral("Connections"), connections);
    }
    int rc = 0;
    {
        TfmLumora window;
        window.setOnQuit([] {});
        const QString p = QString::number(port);
        window.hosts().yandexHost = QStringLiteral("yandex.localhost:") + p;
        window.hosts().googleHost = QStringLiteral("google.localhost:") + p;
        window.hosts().aportHost = QStringLiteral("aport.localhost:") + p;
        window.hosts().yandexThumbs = QStringLiteral("localhost:") + p;
        window.hosts().googleThumbs = QStringLiteral("localhost:") + p;
        const QString q = QString::number(tlsPort);
        const QString t = QString::number(thumbPort);
        for (const char *id : {"Bing", "Duckduckgo", "Yandexweb"}) {
            window.hosts().setValue(QLatin1String(id) + QStringLiteral("Host"), QStringLiteral("web.localhost:") + q);
            window.hosts().setValue(QLatin1String(id) + QStringLiteral("Thumbs"), QStringLiteral("cdn.localhost:") + t);
        }
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return 2;
        const int site = profile.isEmpty() ? 0 : window.siteList().indexOf(profile);
        if (site < 0)
            return 2;
        window.cbSite->setCurrentIndex(site);
        window.seMax->setValue(max);
        window.cbKeys->setFocus();
        QTest::keyClicks(window.cbKeys, QStringLiteral("pictures"));
        // Whatever the window does once shown is over before the run is measured.
        QTest::qWait(300);

        std::vector<qint64> seenNs(size_t(max) + 1, -1);
        QElapsedTimer clock;
        QTimer sampler;
        sampler.setInterval(0);
        qint64 lastTurnNs = 0;
        qint64 maxGapNs = 0;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const qint64 turn = clock.nsecsElapsed();
            maxGapNs = std::max(maxGapNs, turn - lastTurnNs);
            lastTurnNs = turn;
            const size_t n = std::min(window.lsPictures().size(), size_t(max));
            if (n > 0 && seenNs[n] < 0) {
                const qint64 now = clock.nsecsElapsed();
                for (size_t k = n; k > 0 && seenNs[k] < 0; --k)
                    seenNs[k] = now;
            }
        });

        const long long before = fnTreeResidentBytes(getpid());
        const long long ownBefore = fnTreeResidentBytes(getpid(), false);
        const long long pssBefore = fnTreeProportionalBytes(getpid());
        // The window acts on Return only where the focus is, and a run moves the focus on.
        auto focusKeys = [&] {
            window.activateWindow();
            window.cbKeys->setFocus(Qt::OtherFocusReason);
            return QTest::qWaitFor([&] { return window.focusWidget() == window.cbKeys; }, 2000);
        };
        if (!focusKeys())
            return 2;
        clock.start();
        if (sample)
            sampler.start();
        QTest::keyClick(window.cbKeys, Qt::Key_Return);
        prWaitForSearchEnd(window);
        const qint64 wallNs = clock.nsecsElapsed();
        sampler.stop();
        const long long after = fnTreeResidentBytes(getpid());
        const long long ownAfter = fnTreeResidentBytes(getpid(), false);
        const int processes = fnTreeProcessCount(getpid());
        const long long pssAfter = fnTreeProportionalBytes(getpid());
        const long long ownPssAfter = fnTreeProportionalBytes(getpid(), false);
        const qint64 firstNs = seenNs.size() > 1 ? seenNs[1] : -1;

        long long pixelBytes = 0;
        for (const TPictureEntry &e : window.lsPictures())
            pixelBytes += (long long)e.bitmap.width() * e.bitmap.height() * (e.bitmap.depth() / 8);
        const int pictures = int(window.lsPictures().size());
        int paired = 0;
        for (int i = 0; i < pictures && i < window.lsPictures().sourced(); ++i) {
            const QByteArray want = (profile.isEmpty() ? "http://src.localhost:" + QByteArray::number(port)
                                                       : "https://src.localhost:" + QByteArray::number(tlsPort)) +
                                    "/pictures/" + QByteArray::number(i) + ".jpg";
            if (*window.lsPictures()[size_t(i)].source == want &&
                window.lsPictures()[size_t(i)].caption ==
                    fnPictureCaption(i + 1, window.lsPictures()[size_t(i)].bitmap.height(),
                                     window.lsPictures()[size_t(i)].bitmap.width()))
                ++paired;
        }
        bool complete = pictures == expect && paired == expect && !window.runState().busy();
        // The same search again, as a user repeats one: what the browser keeps from search
        // to search shows in the memory after the last. Each must have replaced every
        // picture with one of its own (the requests it made are the service's to count).
        int searched = complete ? 1 : 0;
        // The first's and the last's memory alike a moment after its end, as the user pauses.
        long long pssFirst = pssAfter;
        for (int s = 1; s < searches && complete; ++s) {
            QTest::qWait(300);
            if (s == 1)
                pssFirst = fnTreeProportionalBytes(getpid());
            std::vector<qint64> old;
            for (const TPictureEntry &e : window.lsPictures())
                old.push_back(e.bitmap.cacheKey());
            std::sort(old.begin(), old.end());
            complete = focusKeys();
            if (!complete)
                break;
            QTest::keyClick(window.cbKeys, Qt::Key_Return);
            prWaitForSearchEnd(window);
            int kept = 0;
            for (const TPictureEntry &e : window.lsPictures())
                kept += std::binary_search(old.begin(), old.end(), e.bitmap.cacheKey()) ? 1 : 0;
            complete = int(window.lsPictures().size()) == expect && kept == 0 && !window.runState().busy();
            searched += complete ? 1 : 0;
        }
        if (searches > 1)
            QTest::qWait(300);
        const long long pssLast = searches > 1 ? fnTreeProportionalBytes(getpid()) : pssAfter;
        // Where it is: the program's own process, or its browser's.
        const long long ownPssLast = searches > 1 ? fnTreeProportionalBytes(getpid(), false) : ownPssAfter;
        std::printf(
            "{\"wall_s\": %.6f, \"rss_before\": %lld, \"rss_after\": %lld, \"own_before\": %lld, "
            "\"own_after\": %lld, \"processes\": %d, "
            "\"pictures\": %d, \"paired\": %d, \"pixel_bytes\": %lld, \"first100_s\": %.9f, "
            "\"last100_s\": %.9f, \"pss_before\": %lld, \"pss_after\": %lld, \"pss_first\": %lld, \"pss_last\": %lld, "
            "\"own_pss_after\": %lld, \"own_pss_last\": %lld, "
            "\"searches\": %d, \"searched\": %d, \"decoders\": %d, \"first_s\": %.6f, \"max_gap_s\": %.6f, "
            "\"complete\": %s}\n",
            double(wallNs) / 1e9, before, after, ownBefore, ownAfter, processes, pictures, paired, pixelBytes,
            perPicture(seenNs, 1, std::min(100, max)), perPicture(seenNs, std::max(1, max - 99), max), pssBefore,
            pssAfter, pssFirst, pssLast, ownPssAfter, ownPssLast, searches, searched,
            TThreadedThumbnailFetcher::decoderThreads(), sample && firstNs >= 0 ? double(firstNs) / 1e9 : -1.0,
            sample ? double(maxGapNs) / 1e9 : -1.0, complete ? "true" : "false");
        std::fflush(stdout);
        rc = complete ? 0 : 1;
        if (!shot.isEmpty()) {
            QTest::qWait(500);
            window.screen()->grabWindow(window.winId()).save(shot);
        }
    }
    prRemoveSettingsFile();
    return rc;
}
