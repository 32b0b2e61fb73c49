// One search run of the real main window against a hostile service (lumora_fake_service
// with --pages-hostile or --thumbnails): keywords typed, Enter, and while the run goes
//  - a ping: a timer on the window's thread every 5 ms, whose longest lateness is how long
//    the window took at most to answer;
//  - the memory of the program and its browser processes, sampled on a thread of its own;
//  - a guard on that thread: past --guard-mib above idle the largest browser process is
//    killed, or the program itself ends when it holds more than any of them, so that a run
//    without limits cannot take the machine down;
//  - at --deadline-ms, Esc, as a user would press it.
// Prints one line of JSON at the end, and one marked "partial" every second before, for a
// window that never comes back. It reports and never judges.
//
//   lumora_bench_hostile --port P [--max N] [--deadline-ms MS] [--page-seconds S]
//                        [--guard-mib MIB]
#include "ProcMemory.h"
#include "WindowFixture.h"

#include "SearchWait.h"
#include "app/Application.h"
#include "app/unLumora.h"
#include "platform/io/SettingsFile.h"
#include "platform/ui/SpinEdit.h"
#include "platform/ui/StatusBar.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace
{

constexpr int kPingMs = 5;
constexpr int kSampleMs = 25;

struct TMemoryWatch {
    pid_t root = getpid();
    long long guardBytes = 0;
    long long idleRss = 0;
    long long idlePss = 0;
    std::atomic<long long> peakRss{0};
    std::atomic<long long> peakPss{0};
    std::atomic<int> guardKills{0};
    // Kept by the ping on the window's thread.
    std::atomic<qint64> lastPingNs{0};
    std::atomic<qint64> longestPingNs{0};
    QElapsedTimer clock;
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;

    void loop()
    {
        std::unique_lock<std::mutex> g(lock);
        while (!done) {
            g.unlock();
            const long long rss = fnTreeResidentBytes(root);
            const long long pss = fnTreeProportionalBytes(root);
            if (rss > peakRss)
                peakRss = rss;
            if (pss > peakPss)
                peakPss = pss;
            if (guardBytes > 0 && rss - idleRss > guardBytes) {
                // Where the program itself holds it, only its own end helps.
                const pid_t victim = fnLargestChild(root);
                if (victim <= 0 || fnTreeResidentBytes(victim, false) < fnTreeResidentBytes(root, false)) {
                    partial(true);
                    std::_Exit(3);
                }
                ::kill(victim, SIGKILL);
                ++guardKills;
            }
            if (++samples % (1000 / kSampleMs) == 0)
                partial();
            g.lock();
            wake.wait_for(g, std::chrono::milliseconds(kSampleMs), [this] { return done; });
        }
    }
    int samples = 0;
    void partial(bool guardEnded = false)
    {
        const qint64 now = clock.nsecsElapsed();
        const qint64 waiting = now - lastPingNs - qint64(kPingMs) * 1000000;
        std::printf("{\"partial\": true, \"elapsed_s\": %.3f, \"longest_ping_ms\": %.3f, "
                    "\"peak_rss_above_idle\": %lld, \"peak_pss_above_idle\": %lld, \"guard_kills\": %d, "
                    "\"guard_ended\": %s}\n",
                    double(now) / 1e9, double(std::max(longestPingNs.load(), waiting)) / 1e6, peakRss - idleRss,
                    peakPss - idlePss, guardKills.load(), guardEnded ? "true" : "false");
        std::fflush(stdout);
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            done = true;
        }
        wake.notify_all();
    }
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
    const int port = option("--port", 0);
    const int max = option("--max", 999);
    const int deadlineMs = option("--deadline-ms", 60000);
    const int pageSeconds = option("--page-seconds", 0);
    const int guardMiB = option("--guard-mib", 3072);

    prRemoveSettingsFile();
    if (pageSeconds > 0) {
        TIniFile settings(fnSettingsLocation(QCoreApplication::applicationFilePath()));
        settings.writeInteger(QStringLiteral("Sites"), QStringLiteral("PageSeconds"), pageSeconds);
    }
    QJsonObject out;
    {
        TfmLumora window;
        window.setOnQuit([] {});
        const QString p = QString::number(port);
        window.hosts().yandexHost = QStringLiteral("yandex.localhost:") + p;
        window.hosts().googleHost = QStringLiteral("google.localhost:") + p;
        window.hosts().aportHost = QStringLiteral("aport.localhost:") + p;
        window.hosts().yandexThumbs = QStringLiteral("localhost:") + p;
        window.hosts().googleThumbs = QStringLiteral("localhost:") + p;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return 2;
        window.cbSite->setCurrentIndex(0);
        window.seMax->setValue(max);
        window.cbKeys->setFocus();
        QTest::keyClicks(window.cbKeys, QStringLiteral("pictures"));
        QTest::qWait(300);

        TMemoryWatch memory;
        memory.guardBytes = (long long)guardMiB * 1024 * 1024;
        memory.idleRss = fnTreeResidentBytes(memory.root);
        memory.idlePss = fnTreeProportionalBytes(memory.root);
        QElapsedTimer &clock = memory.clock;
        int pings = 0;
        QTimer ping;
        ping.setTimerType(Qt::PreciseTimer);
        ping.setInterval(kPingMs);
        QObject::connect(&ping, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            memory.longestPingNs =
                std::max(memory.longestPingNs.load(), now - memory.lastPingNs - qint64(kPingMs) * 1000000);
            memory.lastPingNs = now;
            ++pings;
        });
        bool escaped = false;
        qint64 escapedNs = -1;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [&] {
            if (!window.runState().busy())
                return;
            escaped = true;
            escapedNs = clock.nsecsElapsed();
            QTest::keyClick(window.focusWidget() ? window.focusWidget() : &window, Qt::Key_Escape);
        });

        clock.start();
        std::thread sampler([&] { memory.loop(); });
        ping.start();
        deadline.start(deadlineMs);
        QTest::keyClick(window.cbKeys, Qt::Key_Return);
        prWaitForSearchEnd(window);
        const qint64 wallNs = clock.nsecsElapsed();
        ping.stop();
        deadline.stop();
        memory.stop();
        sampler.join();

        out[QStringLiteral("wall_s")] = double(wallNs) / 1e9;
        out[QStringLiteral("ended_itself")] = !escaped;
        out[QStringLiteral("esc_at_s")] = escaped ? double(escapedNs) / 1e9 : -1.0;
        out[QStringLiteral("after_esc_s")] = escaped ? double(wallNs - escapedNs) / 1e9 : -1.0;
        out[QStringLiteral("longest_ping_ms")] = double(memory.longestPingNs) / 1e6;
        out[QStringLiteral("pings")] = pings;
        out[QStringLiteral("idle_rss")] = double(memory.idleRss);
        out[QStringLiteral("peak_rss_above_idle")] = double(memory.peakRss - memory.idleRss);
        out[QStringLiteral("peak_pss_above_idle")] = double(memory.peakPss - memory.idlePss);
        out[QStringLiteral("guard_kills")] = memory.guardKills.load();
        out[QStringLiteral("pictures")] = int(window.lsPictures().size());
        out[QStringLiteral("hint")] = window.sbStatus->panelHint(0);
    }
    prRemoveSettingsFile();
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    return 0;
}
