// The floor of the browser's part: an off-the-record Qt WebEngine page that loads no
// images loads the given result pages one after another, and nothing else. Prints one
// line of JSON; exits 1 when a page failed to load.
//
//   lumora_bench_page URL...
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QStringList urls = app.arguments().mid(1);

    QWebEngineProfile profile; // no storage name: off the record
    profile.setHttpCacheType(QWebEngineProfile::NoCache);
    profile.settings()->setAttribute(QWebEngineSettings::AutoLoadImages, false);
    QWebEnginePage page(&profile);
    // The page's contents and its renderer process are made before the clock starts, as
    // the program's browser makes them when its window is created, and the page counts as
    // shown (a hidden one has its timers slowed).
    {
        QEventLoop made;
        page.runJavaScript(QStringLiteral("0"), [&](const QVariant &) { made.quit(); });
        made.exec();
        page.setVisible(true);
    }
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();

    int loaded = 0;
    QElapsedTimer clock;
    clock.start();
    for (const QString &url : urls) {
        QEventLoop loop;
        bool ok = false;
        const QUrl address(url);
        // The end of a page's load only: a late end of the empty first document (a busy
        // machine makes it late) must not count as this page's.
        const auto done =
            QObject::connect(&page, &QWebEnginePage::loadingChanged, &loop, [&](const QWebEngineLoadingInfo &info) {
                if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus || info.url().isEmpty() ||
                    info.url() == QUrl(QStringLiteral("about:blank")))
                    return;
                ok = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
                if (!ok)
                    std::fprintf(stderr, "%s: %s\n", qPrintable(url), qPrintable(info.errorString()));
                loop.quit();
            });
        page.load(address);
        loop.exec();
        QObject::disconnect(done);
        if (ok)
            ++loaded;
    }
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    const bool complete = loaded == int(urls.size());
    std::printf("{\"wall_s\": %.6f, \"pages\": %d, \"complete\": %s}\n", wall, loaded, complete ? "true" : "false");
    return complete ? 0 : 1;
}
