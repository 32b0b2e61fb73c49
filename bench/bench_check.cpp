// The check of source candidates over the replay set (tests/support/FakeReplay): how long
// checking every picture's candidates takes with the program's allowance per host and
// pace, and how many requests it sent for how many pictures. The service runs in this
// process on its own threads; the check moves on its own timer, as in the program.
//
//   lumora_bench_check [--results N] [--hosts N] [--pace MS] [--slow-deadline MS]
//                                                       (1000 results, 16 hosts, 200 ms, 10000 ms)
#include "FakeReplay.h"
#include "FakeSearchService.h"
#include "session/SourceCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const char *name, int def) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : def;
    };
    TFakeReplayOptions replay;
    replay.results = option("--results", 1000);
    replay.hosts = option("--hosts", 16);
    TSourceCheck::TOptions options;
    options.paceMs = option("--pace", options.paceMs);
    options.deadlineMs = option("--slow-deadline", options.deadlineMs);

    TFakeSearchService svc;
    if (!svc.start())
        return 1;
    svc.setReplay(replay);
    const QList<TFakeReplayPicture> set = fnFakeReplaySet(replay, svc.port());

    THttpLimits limits;
    limits.policy.web = true;
    TSourceCheck check(limits, options);
    QEventLoop loop;
    int firstPicture = -1;
    qint64 firstMs = -1;
    QElapsedTimer clock;
    QObject::connect(&check, &TSourceCheck::pictureChecked, [&](int n) {
        if (firstPicture < 0) {
            firstPicture = n;
            firstMs = clock.elapsed();
        }
    });
    QObject::connect(&check, &TSourceCheck::finished, &loop, &QEventLoop::quit);
    clock.start();
    for (const TFakeReplayPicture &p : set) {
        TSourceCandidates candidates;
        for (const TFakeReplayCandidate &c : p.candidates)
            candidates.append({c.url, c.thumbnail ? QSize() : c.announced, c.thumbnail});
        check.add(candidates);
    }
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    const qint64 ms = clock.elapsed();

    int checked = 0, chosenRight = 0, dead = 0, thumbnails = 0;
    for (int n = 0; n < check.pictures(); ++n) {
        checked += check.checked(n) ? 1 : 0;
        const int chosen = check.chosen(n);
        chosenRight += chosen >= 0 && check.candidates(n)[chosen].url == set[n].candidates[set[n].works].url;
        thumbnails += chosen >= 0 && check.candidates(n)[chosen].thumbnail;
        for (const TSourceCheckResult &r : check.results(n))
            dead += r.dead() ? 1 : 0;
    }
    const int requests = svc.requestCount();
    std::printf("%d pictures on %d hosts, %d per host, pace %d ms: checked in %lld ms (first picture after %lld ms), "
                "%d requests, %d dead candidates, %d on the thumbnail, %d chosen as the set says, most at once "
                "per host %d\n",
                int(set.size()), replay.hosts, options.perHost, options.paceMs, ms, firstMs, requests, dead, thumbnails,
                chosenRight, check.mostPerHost());
    return checked == int(set.size()) && chosenRight == checked ? 0 : 1;
}
