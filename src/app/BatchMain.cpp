/*
 * Runs the searches of a command line without a window and returns the batch's result as the exit
 * status. The environment is set first, then the application is made, then settings, sites,
 * browser, page, fetcher and session, each built on those before it, and the batch drives them.
 * Cookies flow from the browser to the clients that download. An interrupt travels from the signal
 * handler through a pipe to the event loop, which tells the batch.
 */
#include "app/BatchMain.h"

#include "app/Application.h"
#include "app/SearchAdapters.h"
#include "platform/io/HttpClient.h"
#include "platform/io/SettingsFile.h"
#include "platform/ui/WebBrowser.h"
#include "search/SiteCatalog.h"
#include "session/Batch.h"
#include "session/CommandLine.h"
#include "session/SearchSession.h"
#include "session/SearchSettings.h"

#include <QApplication>
#include <QNetworkCookie>
#include <QSocketNotifier>

#include <csignal>
#include <unistd.h>

namespace
{

int g_interruptPipe[2] = {-1, -1};

void fnOnInterrupt(int)
{
    const char byte = 1;
    // Only what is safe in a signal handler: the loop reads it.
    [[maybe_unused]] const ssize_t written = ::write(g_interruptPipe[1], &byte, 1);
}

} // namespace

int fnRunBatch(int argc, char *argv[], const TCommandLine &line)
{
    // The hidden browser needs no display; nothing of the program is shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Switches the user has set are kept behind the added one. This has to come before the
    // application and its browser engine start.
    if (!flags.contains("--disable-gpu"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArrayLiteral("--disable-gpu ") + flags);
    prPrepareApplication();
    TQtArguments qtArguments(argc, argv);
    QApplication app(qtArguments.count(), qtArguments.values());
    prSetApplicationTitle();

    const TIniFile settingsFile(fnSettingsLocation(QCoreApplication::applicationFilePath()));
    const TSiteCatalog sites = TSiteCatalog::load(TSiteCatalog::folders());
    for (const QString &message : sites.messages)
        std::fprintf(stderr, "lumora: %s\n", message.toUtf8().constData());
    const TSearchSettings settings = fnReadSearchSettings(settingsFile, sites);

    TWebBrowser browser;
    TBrowserPage page(browser);
    THttpClient home;
    TThreadedThumbnailFetcher fetcher(home);
    TSearchSession session(page, fetcher);
    browser.CancelRequested = [&session] { return session.stopRequested(); };
    browser.OnCookieAdded = [&](const QNetworkCookie &cookie) {
        // Under a policy that is not for the web, the browser's cookies stay out of both clients.
        if (session.policy().web) {
            home.addCookie(cookie);
            fetcher.addCookie(cookie);
        }
    };
    // The check of the sources goes out with the cookies their downloads have.
    session.OnCheckQueue = [&home](TSourceCheck &check) { check.setCookies(home.cookies()); };
    TBatch batch(session, home, sites, settings, line);
    batch.setProgress(stderr, ::isatty(STDERR_FILENO) == 1);

    // Ctrl+C stops the search under way; what was found is still listed.
    if (::pipe(g_interruptPipe) == 0) {
        // The notifier fires again while bytes are left in the pipe, so two presses of Ctrl+C can
        // reach interrupt() twice.
        auto *notifier = new QSocketNotifier(g_interruptPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&batch] {
            char byte;
            [[maybe_unused]] const ssize_t got = ::read(g_interruptPipe[0], &byte, 1);
            batch.interrupt();
        });
        // The handlers are set only once the pipe exists; without it the signals keep their former
        // action.
        std::signal(SIGINT, fnOnInterrupt);
        std::signal(SIGTERM, fnOnInterrupt);
    }
    return int(batch.run());
}
