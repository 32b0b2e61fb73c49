// "Все сервисы" against each service alone: the real window searches the fake Bing,
// DuckDuckGo and today's Yandex (over HTTPS with a test authority) one at a time, then all
// three at once with three times the maximum, and the merged search's wall is set beside
// the slowest alone. The runs of the merged search go side by side, each over a browser and
// fetcher of its own, so the ratio is near one as long as the window's thread, which all
// three share with the browsers' engine, keeps up. Prints one line of JSON; exits 1 when a
// search did not bring what it should (every service its pictures, the shared ones joined).
//
//   lumora_bench_services [--pictures N] [--rounds R] [--shot FILE]
//
// Each service has N results (the first tenth of them, every other one, shared by all
// three in their own sizes and encodings); each search is made R times, in turn with the
// others, after one unmeasured round, and the medians are set side by side. Alone, each
// service is searched for 3 N (to the end of its results, as in the merged search) and for
// N (to its maximum); the ratio is against the first, the second is told beside it, and so
// is the time the window's thread spent on each. The fake service and its TLS front run on
// threads of their own: nothing of theirs runs on the window's thread.
// With --shot the window after the last merged search is written to FILE (PNG).
#include "FakeSearchService.h"
#include "TestCa.h"
#include "TlsFront.h"
#include "WindowFixture.h"

#include "SearchWait.h"
#include "app/Application.h"
#include "app/unLumora.h"
#include "platform/ui/SpinEdit.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace
{

// The time the calling thread has spent running, in seconds.
double fnThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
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
    const int pictures = std::max(10, option("--pictures", 100));
    const int rounds = std::max(1, option("--rounds", 3));
    const qsizetype shotAt = args.indexOf(QStringLiteral("--shot"));
    const QString shot = shotAt >= 0 && shotAt + 1 < args.size() ? args[shotAt + 1] : QString();

    // The environment of a user whose system trusts the service's authority.
    QTemporaryDir home;
    TTestCa ca;
    if (!home.isValid() || !ca.valid())
        return 2;
    qputenv("HOME", home.path().toLocal8Bit());
    if (!ca.trustInNss(home.path()))
        return 2;
    qputenv("SSL_CERT_FILE", ca.caFile().toLocal8Bit());
    qunsetenv("CURL_CA_BUNDLE");
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")).toLocal8Bit());
    qputenv("XDG_DATA_DIRS", home.filePath(QStringLiteral("share")).toLocal8Bit());
    TFakeSearchService service;
    if (!service.start())
        return 2;
    TTlsFront front(ca.certFile(), ca.keyFile(), service.port());
    if (!front.start())
        return 2;
    QList<int> shared;
    for (int n = 0; n < pictures / 5; n += 2)
        shared.append(n);
    TFakeSearchOptions options;
    options.web.tlsPort = front.port();
    options.web.results = pictures;
    options.web.ownPictures = true;
    options.web.sharedResults = shared;
    service.setOptions(options);
    prRemoveSettingsFile();

    int rc = 0;
    {
        TfmLumora window;
        window.setOnQuit([] {});
        TSiteHosts hosts = service.siteHosts();
        const TSiteHosts web = service.webHosts();
        for (auto it = web.entries.begin(); it != web.entries.end(); ++it)
            hosts.setValue(it.key(), it.value());
        window.hosts() = hosts;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return 2;
        window.cbKeys->setEditText(QStringLiteral("pictures"));
        QTest::qWait(300);

        // One search of the site box's entry `site`: its wall and the time the window's
        // thread spent on it, and whether it brought `expect` cells.
        struct TTimes {
            double wall = 1e9;
            double cpu = 1e9;
        };
        auto search = [&](int site, int max, int expect, bool &complete) {
            window.cbSite->setCurrentIndex(site);
            window.seMax->setValue(max);
            window.activateWindow();
            window.cbKeys->setFocus(Qt::OtherFocusReason);
            if (!QTest::qWaitFor([&] { return window.focusWidget() == window.cbKeys; }, 2000)) {
                complete = false;
                return TTimes();
            }
            const double cpuFrom = fnThreadCpuSeconds();
            QElapsedTimer clock;
            clock.start();
            QTest::keyClick(window.cbKeys, Qt::Key_Return);
            prWaitForSearchEnd(window);
            TTimes times;
            times.wall = double(clock.nsecsElapsed()) / 1e9;
            times.cpu = fnThreadCpuSeconds() - cpuFrom;
            complete = complete && int(window.lsPictures().size()) == expect && !window.runState().busy() &&
                       window.lsPictures().allSourced();
            QTest::qWait(200);
            return times;
        };
        auto median = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            const size_t n = values.size();
            return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
        };
        bool aloneComplete = true;
        bool complete = true;
        const char *ids[] = {"bing", "duckduckgo", "yandexweb"};
        int sites[3];
        for (int s = 0; s < 3; ++s)
            sites[s] = window.siteList().indexOf(QLatin1String(ids[s]));
        const int all = int(window.siteList().sites.size());
        // Each service's share is its N; the shared ones of the second and third join the first's.
        const int cells = 3 * pictures - 2 * int(shared.size());
        // The rounds go in turn, so that the machine's ups and downs fall on all alike; one of
        // each first, unmeasured, makes the browsers and fetchers they keep. Each service
        // alone is asked for 3 N too, as in the merged search, so that it also runs to the end
        // of its results (a last page that brings none); and for N, where it stops at its
        // maximum.
        std::vector<double> alone[3], aloneCpu[3], atMax[3], merged, mergedCpu;
        int joined = 0;
        for (int r = -1; r < rounds; ++r) {
            for (int s = 0; s < 3; ++s) {
                const TTimes all3 = search(sites[s], 3 * pictures, pictures, aloneComplete);
                const TTimes one = search(sites[s], pictures, pictures, aloneComplete);
                if (r >= 0) {
                    alone[s].push_back(all3.wall);
                    aloneCpu[s].push_back(all3.cpu);
                    atMax[s].push_back(one.wall);
                }
            }
            const TTimes times = search(all, 3 * pictures, cells, complete);
            if (r >= 0) {
                merged.push_back(times.wall);
                mergedCpu.push_back(times.cpu);
            }
            joined = 0;
            for (const TPictureEntry &e : window.lsPictures())
                joined += e.copies == 3 ? 1 : 0;
            complete = complete && joined == int(shared.size());
        }
        complete = complete && aloneComplete;
        double medians[3], cpus[3], atMaxMedians[3];
        for (int s = 0; s < 3; ++s) {
            medians[s] = median(alone[s]);
            cpus[s] = median(aloneCpu[s]);
            atMaxMedians[s] = median(atMax[s]);
        }
        const double mergedMedian = median(merged);
        const double slowest = *std::max_element(medians, medians + 3);
        const double slowestAtMax = *std::max_element(atMaxMedians, atMaxMedians + 3);
        const double sum = medians[0] + medians[1] + medians[2];
        std::printf("{\"pictures_each\": %d, \"shared\": %d, \"rounds\": %d, \"bing_s\": %.6f, \"duckduckgo_s\": %.6f, "
                    "\"yandexweb_s\": %.6f, \"sum_alone_s\": %.6f, \"merged_s\": %.6f, \"merged_best_s\": %.6f, "
                    "\"cells\": %d, \"joined\": %d, \"merged_over_slowest\": %.3f, \"merged_over_sum\": %.3f, "
                    "\"slowest_at_max_s\": %.6f, \"merged_over_slowest_at_max\": %.3f, \"window_cpu_alone_s\": "
                    "[%.6f, %.6f, %.6f], \"window_cpu_merged_s\": %.6f, \"alone_complete\": %s, \"complete\": %s}\n",
                    pictures, int(shared.size()), rounds, medians[0], medians[1], medians[2], sum, mergedMedian,
                    *std::min_element(merged.begin(), merged.end()), int(window.lsPictures().size()), joined,
                    mergedMedian / slowest, mergedMedian / sum, slowestAtMax, mergedMedian / slowestAtMax, cpus[0],
                    cpus[1], cpus[2], median(mergedCpu), aloneComplete ? "true" : "false", complete ? "true" : "false");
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
