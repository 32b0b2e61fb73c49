// The check of sources against the harvest it follows: the real window searches today's
// Yandex on the fake service (HTTPS through a test authority trusted as a user's system
// would) with CheckSources=0 and =1 in turn, the same workload each round, and sets the
// harvest (Enter to the run's end) and Enter to the first picture of the two side by side.
// The check goes on after the run; it is cancelled once its first requests have been seen,
// so that the next round starts as the first did. Prints one line of JSON; exits 1 when a
// search did not bring every picture with its source, the service did not see the pages
// and thumbnails, or the check's requests were not where they belong: none with it off;
// with it on some, each for the first 64 KiB, and none before the first page's thumbnails
// had all been asked for.
//
//   lumora_bench_check_window [--pictures N] [--per-page N] [--rounds R] [--delay MS]
//                                                                        (300, 60, 7, 0)
//
// --delay holds each thumbnail's answer that long, as from a distant server, so that the
// harvest lasts long enough for the check to have its turns between the pages. Each run's
// figures go to the error output as they come.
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
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{

qint64 fnSteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double fnMedian(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct TRun {
    double harvestS = -1;
    double firstS = -1;
    int pages = 0, thumbnails = 0;
    int checksDuringRun = 0, checks = 0;
    bool ok = false;
    QByteArray fault;
};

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
    const int pictures = std::max(10, option("--pictures", 300));
    const int perPage = std::max(5, option("--per-page", 60));
    const int rounds = std::max(1, option("--rounds", 7));
    const int delayMs = std::max(0, option("--delay", 0));
    const int pages = (pictures + perPage - 1) / perPage;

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
    TFakeSearchOptions options;
    options.web.tlsPort = front.port();
    options.web.results = pictures;
    options.web.yandexPerPage = perPage;
    // Served as large as the results say, so that every source passes its check.
    options.sourceSize = QSize(640, 480);
    options.web.sourceSize = options.sourceSize;
    service.setOptions(options);
    // The service makes each file at its first request: all are made before the clock.
    for (int n = 0; n < pictures; ++n) {
        service.sourceBody(n);
        service.webThumbnailBody(n);
    }
    if (delayMs > 0) {
        TFakeResponse late = TFakeResponse::own();
        late.delayMs = delayMs;
        service.setResponse("/i?id=f1a2c3-*", late);
    }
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
        window.cbSite->setCurrentIndex(window.siteList().indexOf(QLatin1String("yandexweb")));
        window.seMax->setValue(pictures);
        QTest::qWait(300);

        QElapsedTimer clock;
        qint64 firstNs = -1, endNs = -1, endSteadyNs = -1;
        QObject::connect(&window.session(), qOverload<int>(&TSearchSession::pictureAdded), [&](int index) {
            if (index == 0 && firstNs < 0)
                firstNs = clock.nsecsElapsed();
        });
        QObject::connect(&window.session(), &TSearchSession::ended, [&] {
            endNs = clock.nsecsElapsed();
            endSteadyNs = fnSteadyNs();
        });
        const QByteArray thumbPrefix = "/i?id=f1a2c3-";
        auto search = [&](int check) {
            TRun run;
            window.session().setCheckSources(check);
            service.clearRequests();
            window.activateWindow();
            window.cbKeys->setFocus(Qt::OtherFocusReason);
            if (!QTest::qWaitFor([&] { return window.focusWidget() == window.cbKeys; }, 2000)) {
                run.fault = "the keywords box had no focus";
                return run;
            }
            firstNs = endNs = -1;
            clock.start();
            QTest::keyClick(window.cbKeys, Qt::Key_Return);
            prWaitForSearchEnd(window);
            run.harvestS = double(endNs) / 1e9;
            run.firstS = double(firstNs) / 1e9;
            const bool complete = endNs > 0 && firstNs > 0 && int(window.lsPictures().size()) == pictures &&
                                  window.lsPictures().allSourced() && !window.runState().busy();
            // With it on, the check's first requests; with it off, time they would have had.
            if (check)
                (void)QTest::qWaitFor([&] { return service.requestsFor("/pictures/").size() >= 4; }, 10000);
            else
                QTest::qWait(500);
            window.session().cancelCheck();
            const QList<TFakeRequest> all = service.requests();
            qsizetype lastFirstPageThumbnail = -1, firstCheck = -1;
            bool ranged = true;
            QList<QByteArray> firstPage;
            for (int n = 0; n < std::min(perPage, pictures); ++n)
                firstPage.append(thumbPrefix + QByteArray::number(n) + "&");
            for (qsizetype k = 0; k < all.size(); ++k) {
                const TFakeRequest &r = all[k];
                if (r.path.startsWith("/images/search?"))
                    ++run.pages;
                if (r.path.startsWith(thumbPrefix)) {
                    ++run.thumbnails;
                    if (firstCheck < 0 && std::any_of(firstPage.cbegin(), firstPage.cend(),
                                                      [&](const QByteArray &p) { return r.path.startsWith(p); }))
                        lastFirstPageThumbnail = k;
                }
                if (r.path.startsWith("/pictures/")) {
                    ++run.checks;
                    run.checksDuringRun += r.receivedAtNs <= endSteadyNs ? 1 : 0;
                    ranged = ranged && r.header("Range") == "bytes=0-65535";
                    if (firstCheck < 0)
                        firstCheck = k;
                }
            }
            if (!complete)
                run.fault = "not every picture came with its source";
            else if (run.pages < pages || run.thumbnails < pictures)
                run.fault = "the service saw fewer pages or thumbnails than the search has";
            else if (!check && run.checks > 0)
                run.fault = "a source was asked for with the check off";
            else if (check && run.checks == 0)
                run.fault = "no source was checked with the check on";
            else if (check && (!ranged || firstCheck < lastFirstPageThumbnail))
                run.fault = "a check went out before the first page's thumbnails, or not for the first bytes";
            run.ok = run.fault.isEmpty();
            QTest::qWait(200);
            return run;
        };

        // One of each first, for the browser's and the connections' first times.
        search(0);
        search(1);
        std::vector<double> harvest[2], first[2];
        int during = 0, seen = 0;
        QByteArray fault;
        for (int r = 0; r < rounds && fault.isEmpty(); ++r) {
            // Each first in turn, so that a drift of the machine falls on both.
            for (const int check : r % 2 ? std::vector<int>{1, 0} : std::vector<int>{0, 1}) {
                const TRun run = search(check);
                std::fprintf(stderr, "CheckSources=%d: harvest %.4f s, first picture %.4f s, %d checks in the run\n",
                             check, run.harvestS, run.firstS, run.checksDuringRun);
                if (!run.ok) {
                    fault = run.fault + (check ? " (CheckSources=1)" : " (CheckSources=0)");
                    break;
                }
                harvest[check].push_back(run.harvestS);
                first[check].push_back(run.firstS);
                if (check) {
                    during += run.checksDuringRun;
                    seen += run.checks;
                }
            }
        }
        const double h0 = fnMedian(harvest[0]), h1 = fnMedian(harvest[1]);
        const double f0 = fnMedian(first[0]), f1 = fnMedian(first[1]);
        std::printf("{\"pictures\": %d, \"pages\": %d, \"delay_ms\": %d, \"rounds\": %d, \"harvest_off_s\": %.4f, "
                    "\"harvest_on_s\": %.4f, "
                    "\"harvest_ratio\": %.4f, \"first_off_s\": %.4f, \"first_on_s\": %.4f, \"first_ratio\": %.4f, "
                    "\"checks_during_runs\": %d, \"checks_seen\": %d, \"complete\": %s, \"fault\": \"%s\"}\n",
                    pictures, pages, delayMs, int(harvest[1].size()), h0, h1, h0 > 0 ? h1 / h0 : -1, f0, f1,
                    f0 > 0 ? f1 / f0 : -1, during, seen, fault.isEmpty() ? "true" : "false", fault.constData());
        std::fflush(stdout);
        rc = fault.isEmpty() ? 0 : 1;
    }
    prRemoveSettingsFile();
    return rc;
}
