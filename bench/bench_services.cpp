// "Все сервисы" against each service alone: the real window searches the fake Bing,
// DuckDuckGo and today's Yandex (over HTTPS with a test authority) one at a time, then all
// three at once with three times the maximum, and the merged search's wall is set beside
// the slowest alone. The runs of the merged search go one after another, so the ratio is
// near the sum of the three, not near one. Prints one line of JSON; exits 1 when a search
// did not bring what it should (every service its pictures, the shared ones joined).
//
//   lumora_bench_services [--pictures N] [--rounds R] [--shot FILE]
//
// Each service has N results (the first tenth of them, every other one, shared by all
// three in their own sizes and encodings); each search is made R times, the best wall kept.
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
#include <memory>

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

        // The best wall of `rounds` searches of the site box's entry `site`, and whether
        // every one brought `expect` cells.
        auto measure = [&](int site, int max, int expect, bool &complete) {
            double best = 1e9;
            for (int r = 0; r < rounds; ++r) {
                window.cbSite->setCurrentIndex(site);
                window.seMax->setValue(max);
                window.activateWindow();
                window.cbKeys->setFocus(Qt::OtherFocusReason);
                if (!QTest::qWaitFor([&] { return window.focusWidget() == window.cbKeys; }, 2000)) {
                    complete = false;
                    return best;
                }
                QElapsedTimer clock;
                clock.start();
                QTest::keyClick(window.cbKeys, Qt::Key_Return);
                prWaitForSearchEnd(window);
                best = std::min(best, double(clock.nsecsElapsed()) / 1e9);
                complete = complete && int(window.lsPictures().size()) == expect && !window.runState().busy() &&
                           window.lsPictures().allSourced();
                QTest::qWait(200);
            }
            return best;
        };
        bool complete = true;
        const char *ids[] = {"bing", "duckduckgo", "yandexweb"};
        double alone[3] = {0, 0, 0};
        for (int s = 0; s < 3; ++s)
            alone[s] = measure(window.siteList().indexOf(QLatin1String(ids[s])), pictures, pictures, complete);
        const bool aloneComplete = complete;
        // Each service's share is its N; the shared ones of the second and third join the first's.
        const int cells = 3 * pictures - 2 * int(shared.size());
        const double merged = measure(int(window.siteList().sites.size()), 3 * pictures, cells, complete);
        int joined = 0;
        for (const TPictureEntry &e : window.lsPictures())
            joined += e.copies == 3 ? 1 : 0;
        complete = complete && joined == int(shared.size());
        const double slowest = *std::max_element(alone, alone + 3);
        std::printf("{\"pictures_each\": %d, \"shared\": %d, \"rounds\": %d, \"bing_s\": %.6f, \"duckduckgo_s\": %.6f, "
                    "\"yandexweb_s\": %.6f, \"sum_alone_s\": %.6f, \"merged_s\": %.6f, \"cells\": %d, \"joined\": %d, "
                    "\"merged_over_slowest\": %.3f, \"merged_over_sum\": %.3f, \"alone_complete\": %s, "
                    "\"complete\": %s}\n",
                    pictures, int(shared.size()), rounds, alone[0], alone[1], alone[2], alone[0] + alone[1] + alone[2],
                    merged, int(window.lsPictures().size()), joined, merged / slowest,
                    merged / (alone[0] + alone[1] + alone[2]), aloneComplete ? "true" : "false",
                    complete ? "true" : "false");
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
