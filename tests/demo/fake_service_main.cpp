// The fake search service as a program of its own, for the demo and the benchmark:
// thumbnails of varied sizes between 60 x 60 and 200 x 150, a tenth of them grey, all made
// before it reports ready. With --settings it points a Lumora settings file at itself;
// with --thumb-delay-ms every thumbnail is answered that late, as by a distant server;
// --thumb-hosts spreads the thumbnails over that many hosts, --thumb-side makes them all
// squares of that side; --thumbnails-in-turn answers them one connection at a time, as a
// one-worker server does; --busy-page-ms makes the result pages' script keep the page busy
// that long, again and again.
//
//   lumora_fake_service [--pages N] [--per-page N] [--links-per-page N] [--port N]
//                       [--settings FILE] [--thumbnails silent|endless|drip|cookies|gzip|large]
//                       [--thumb-delay-ms MS] [--thumb-hosts N] [--thumb-side PX]
//                       [--source-size WxH] [--failing-sources K] [--source-delay-ms MS]
//                       [--source-drip-ms MS]
//                       [--thumbnails-in-turn] [--busy-page-ms MS] [--stall-thumbnail N]
//                       [--log-requests]
//                       [--tls-home DIR [--web-results N] [--web-per-page N] [--moved-sources K]
//                                       [--shared-results K]]
//                       [--pages-hostile silent|drip|memory-hog|big-page|links|churn]
//
// --source-size sets the size of the source pictures (320x240 unless given); with
// --failing-sources every K-th source (the K-th, the 2K-th, ...) answers 404;
// --source-delay-ms answers every source picture that late; with --source-drip-ms its first
// 2 KiB come at once and then a byte every MS.
//
// --thumbnails makes every thumbnail server hostile: it never answers, sends a body that
// never ends, drips one byte a second, sets 9000 cookies with every thumbnail or sends it
// gzip-compressed; or every thumbnail is 2048 x 1024, as large as one may be, in a file of
// a few dozen kilobytes.
// --pages-hostile makes the result pages hostile: they never answer, drip one byte a second,
// hold 8 MiB more every 20 ms in a script of their head while the body drips (up to 4 GiB),
// end in a gigabyte of links, make 1 GB of links in a script, or add 20,000 images one of
// which changes every millisecond.
//
// --stall-thumbnail sends the head of picture N's thumbnail (from 0) and then nothing, so
// that a stop can be tried while one transfer hangs among those that come. --log-requests
// writes every request line to stderr as it comes, with the milliseconds since the start.
//
// --source-delay-ms answers every source picture that late; --missing-sources answers 404
// for the source pictures with those numbers (from 0).
//
// --tls-home serves today's services (Bing, DuckDuckGo, today's Yandex) over HTTPS as well:
// a test authority made at start is trusted in DIR/.pki/nssdb (the browser's, for HOME=DIR)
// and written to DIR/ca.pem (libcurl's, for SSL_CERT_FILE), the server's certificate and key
// to DIR/server.pem and DIR/server.key; --settings then points their
// profiles here too. Their results: --web-results in all (default pages x per-page), and
// --web-per-page on each page of every one of them (default their own); with --moved-sources
// every K-th of their sources is given as a plain address that redirects to it; with
// --shared-results each gives pictures of its own but every K-th result (0, K, 2K, ...),
// which all three give in their own size and encoding (today's Yandex from "/mirror/"), for
// "Все сервисы" to join.
//
// Prints "port P pictures N generate_ms T tls_port Q" once it is serving (Q 0 without
// --tls-home); runs until terminated. With --counts, every line read on its input is
// answered on its output with what it has been asked for so far, for a benchmark to check
// that a run's work happened: "counts pages P thumbnails T sources S other O connections C".
#include "FakeSearchService.h"
#include "TestCa.h"
#include "TlsFront.h"

#include "platform/io/SettingsFile.h"
#include "search/SiteProfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSize>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace
{

// A signal handler may only do what is async-signal-safe: it writes a byte, and the
// event loop, woken by it, ends the program.
int gSignalPipe[2] = {-1, -1};

extern "C" void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const char *name, const QString &def) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : def;
    };
    auto number = [&](const char *name, int def) { return option(name, QString::number(def)).toInt(); };

    TFakeSearchOptions options;
    options.pages = number("--pages", 15);
    options.perPage = number("--per-page", 20);
    options.linksPerPage = number("--links-per-page", -1);
    options.busyMs = number("--busy-page-ms", 0);
    options.thumbSizes.clear();
    const int side = number("--thumb-side", 0);
    if (side > 0) {
        options.thumbSizes.append(QSize(side, side));
    } else {
        for (int i = 0; i < 37; ++i)
            options.thumbSizes.append(QSize(60 + (i * 37) % 141, 60 + (i * 53) % 91));
    }
    options.thumbHosts = std::max(1, number("--thumb-hosts", 1));
    const QStringList sourceSize = option("--source-size", QString()).split(QLatin1Char('x'));
    if (sourceSize.size() == 2 && sourceSize[0].toInt() > 0 && sourceSize[1].toInt() > 0)
        options.sourceSize = QSize(sourceSize[0].toInt(), sourceSize[1].toInt());
    // Pictures as large as a thumbnail may be, in files a fraction of their weight.
    const bool large = option("--thumbnails", QString()) == QLatin1String("large");
    if (large)
        options.thumbSizes = {QSize(2048, 1024)};
    const int pictures = options.pages * options.perPage;
    for (int n = 7; n < pictures; n += 10)
        options.greyThumbs.append(n);

    TFakeSearchService service;
    if (!service.start(quint16(number("--port", 0)))) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::unique_ptr<TTestCa> ca;
    std::unique_ptr<TTlsFront> front;
    const QString tlsHome = option("--tls-home", QString());
    if (!tlsHome.isEmpty()) {
        ca = std::make_unique<TTestCa>();
        const QString pem = QDir(tlsHome).filePath(QStringLiteral("ca.pem"));
        QFile::remove(pem);
        // The server's certificate and key as well, for a front of another kind (an HTTP/2
        // proxy) that the same authority vouches for.
        const QString cert = QDir(tlsHome).filePath(QStringLiteral("server.pem"));
        const QString key = QDir(tlsHome).filePath(QStringLiteral("server.key"));
        QFile::remove(cert);
        QFile::remove(key);
        if (!ca->valid() || !ca->trustInNss(tlsHome) || !QFile::copy(ca->caFile(), pem) ||
            !QFile::copy(ca->certFile(), cert) || !QFile::copy(ca->keyFile(), key)) {
            std::fprintf(stderr, "no test authority: %s\n", qPrintable(ca->error()));
            return 1;
        }
        front = std::make_unique<TTlsFront>(ca->certFile(), ca->keyFile(), service.port());
        if (!front->start()) {
            std::fprintf(stderr, "cannot listen for TLS\n");
            return 1;
        }
        options.web.tlsPort = front->port();
        options.web.results = number("--web-results", pictures);
        // The results announce the sources' real size, as a service's do, so that a check
        // of the sources passes them.
        options.web.sourceSize = options.sourceSize;
        const int per = number("--web-per-page", 0);
        if (per > 0)
            options.web.bingPerPage = options.web.duckPerPage = options.web.yandexPerPage = per;
        const int moved = number("--moved-sources", 0);
        for (int n = moved - 1; moved > 0 && n < options.web.results; n += moved)
            options.web.movedSources.append(n);
        // Each service its own pictures but every K-th result, which all three give in their
        // own size and encoding, today's Yandex from a mirror of its own.
        const int shared = number("--shared-results", 0);
        options.web.ownPictures = shared > 0;
        for (int n = 0; shared > 0 && n < options.web.results; n += shared)
            options.web.sharedResults.append(n);
    }
    service.setOptions(options);
    if (const int stalled = number("--stall-thumbnail", -1); stalled >= 0) {
        TFakeResponse stall = TFakeResponse::own();
        stall.stallAfterHead = true;
        // Before the patterns below: the first that matches answers.
        service.setResponse(service.thumbnailPath(TFakeSite::Yandex, stalled), stall);
        service.setResponse(service.thumbnailPath(TFakeSite::Google, stalled), stall);
    }
    const QString hostile = option("--thumbnails", QString());
    if (!hostile.isEmpty() && !large) {
        TFakeResponse thumbnail = TFakeResponse::own();
        if (hostile == QLatin1String("silent")) {
            thumbnail.silent = true;
        } else if (hostile == QLatin1String("endless")) {
            thumbnail.framing = TFakeResponse::Framing::Close;
            thumbnail.endless = QByteArray(4096, 'x');
        } else if (hostile == QLatin1String("drip")) {
            thumbnail.dripMs = 1000;
        } else if (hostile == QLatin1String("gzip")) {
            thumbnail.gzip = true;
        } else if (hostile == QLatin1String("cookies")) {
            // Some 200 KiB of them, under the limit of an answer's head.
            for (int i = 0; i < 9000; ++i)
                thumbnail.addHeader("Set-Cookie", "c" + QByteArray::number(i) + "=vvvv");
        } else {
            std::fprintf(stderr, "unknown --thumbnails %s\n", qPrintable(hostile));
            return 1;
        }
        service.setResponse("/i?id=*", thumbnail);
        service.setResponse("/images?q=tbn:*", thumbnail);
        service.setResponse("/th?id=*", thumbnail);
    }
    const QString hostilePages = option("--pages-hostile", QString());
    if (!hostilePages.isEmpty()) {
        TFakeResponse page = TFakeResponse::own();
        bool answers = true; // the pages get an answer of their own
        if (hostilePages == QLatin1String("silent")) {
            page.silent = true;
        } else if (hostilePages == QLatin1String("drip")) {
            page.dripMs = 1000;
        } else if (hostilePages == QLatin1String("memory-hog")) {
            page = TFakeResponse::memoryHog(8, 20, 4096);
        } else if (hostilePages == QLatin1String("big-page")) {
            page = TFakeResponse::linkPage(1000LL * 1000 * 1000);
        } else if (hostilePages == QLatin1String("links")) {
            options.pageExtra = fnLinkFlood(1000LL * 1000 * 1000);
            service.setOptions(options);
            answers = false;
        } else if (hostilePages == QLatin1String("churn")) {
            options.pageExtra = fnChurningImages(20000);
            service.setOptions(options);
            answers = false;
        } else {
            std::fprintf(stderr, "unknown --pages-hostile %s\n", qPrintable(hostilePages));
            return 1;
        }
        for (const char *pattern : {"/yandsearch*", "/search*", "/?*"}) {
            if (answers)
                service.setResponse(pattern, page);
        }
    }
    const int thumbDelayMs = number("--thumb-delay-ms", 0);
    const bool inTurn = args.contains(QStringLiteral("--thumbnails-in-turn"));
    if (thumbDelayMs > 0 || inTurn) {
        TFakeResponse late = TFakeResponse::own();
        late.delayMs = thumbDelayMs;
        late.inTurn = inTurn;
        service.setResponse("/i?id=*", late);
        service.setResponse("/images?q=tbn:*", late);
        service.setResponse("/th?id=*", late);
    }
    const int failingSources = number("--failing-sources", 0);
    for (int n = failingSources - 1; failingSources > 0 && n < pictures; n += failingSources)
        service.setResponse(service.sourcePath(n), TFakeResponse::error(404));
    // After the failing ones: the first pattern that matches answers.
    const int sourceDelayMs = number("--source-delay-ms", 0);
    // Sources whose first 2 KiB come at once and the rest a byte every this many ms: a
    // download that can be watched and stopped.
    const int sourceDripMs = number("--source-drip-ms", 0);
    if (sourceDelayMs > 0 || sourceDripMs > 0) {
        TFakeResponse late = TFakeResponse::own();
        late.delayMs = sourceDelayMs;
        late.dripMs = sourceDripMs;
        late.dripAfter = sourceDripMs > 0 ? 2048 : 0;
        service.setResponse("/pictures/*", late);
    }

    // Made once here, so that no request (and no benchmark round) pays for making them.
    QElapsedTimer timer;
    timer.start();
    for (int n = 0; n < pictures; ++n)
        service.thumbnailBody(n);
    for (int n = 0; front && n < options.web.results; ++n)
        service.webThumbnailBody(n);
    const qint64 generateMs = timer.elapsed();

    const QString settings = option("--settings", QString());
    if (!settings.isEmpty()) {
        const TSiteHosts hosts = service.siteHosts();
        TIniFile ini(settings);
        for (const TSiteHostEntry &entry : kSiteHostEntries)
            ini.writeString(QStringLiteral("Sites"), QLatin1String(entry.name), hosts.*entry.host);
        const TSiteHosts web = front ? service.webHosts() : TSiteHosts();
        for (auto it = web.entries.begin(); it != web.entries.end(); ++it)
            ini.writeString(QStringLiteral("Sites"), it.key(), it.value());
    }

    std::printf("port %d pictures %d generate_ms %lld tls_port %d\n", int(service.port()), pictures,
                (long long)generateMs, front ? int(front->port()) : 0);
    std::fflush(stdout);
    if (::pipe(gSignalPipe) != 0) {
        std::fprintf(stderr, "cannot make a pipe\n");
        return 1;
    }
    QTimer requestLog;
    qsizetype logged = 0;
    const qint64 startNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    if (args.contains(QStringLiteral("--log-requests"))) {
        QObject::connect(&requestLog, &QTimer::timeout, [&] {
            const QList<TFakeRequest> all = service.requests();
            for (; logged < all.size(); ++logged) {
                const TFakeRequest &r = all[logged];
                std::fprintf(stderr, "%10.1f %s %s\n", double(r.receivedAtNs - startNs) / 1e6,
                             r.header("Host").constData(), r.line.constData());
            }
        });
        requestLog.start(5);
    }
    std::unique_ptr<QSocketNotifier> asked;
    if (args.contains(QStringLiteral("--counts"))) {
        asked = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(asked.get(), &QSocketNotifier::activated, &app, [&service, &asked, &app] {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                // The one who asked is gone.
                asked->setEnabled(false);
                app.quit();
                return;
            }
            int pages = 0, thumbnails = 0, sources = 0, other = 0;
            for (const TFakeRequest &r : service.requests()) {
                const QByteArray &p = r.path;
                if (p.startsWith("/i?id=") || p.startsWith("/images?q=tbn:") || p.startsWith("/th?id="))
                    ++thumbnails;
                else if (p.startsWith("/yandsearch") || p.startsWith("/search?") || p.startsWith("/images/") ||
                         p.startsWith("/?") || p == "/" || p.startsWith("/i.js?"))
                    ++pages;
                else if (p.startsWith("/pictures/") || p.startsWith("/moved/"))
                    ++sources;
                else
                    ++other;
            }
            std::printf("counts pages %d thumbnails %d sources %d other %d connections %d\n", pages, thumbnails,
                        sources, other, service.connectionCount());
            std::fflush(stdout);
        });
    }
    QSocketNotifier terminated(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&terminated, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
    return app.exec();
}
