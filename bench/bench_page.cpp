// The floor of the browser's part: an off-the-record Qt WebEngine page that loads no
// images loads the given result pages one after another, and nothing else. Prints one
// line of JSON; exits 1 when a page failed to load.
//
//   lumora_bench_page [--at-ready] URL...
//
// With --at-ready each page is taken as far as the program takes a page whose thumbnails
// are in its markup: until its images, read inside it as soon as its markup is all there,
// have reached this process (the next page then replaces it); "images" counts them.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <cstdio>
#include <functional>

namespace
{

// Tells what the pages' scripts log.
class TPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    std::function<void(const QString &)> OnLog;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int, const QString &) override
    {
        if (OnLog)
            OnLog(message);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QStringList urls = app.arguments().mid(1);
    const bool atReady = urls.removeAll(QStringLiteral("--at-ready")) > 0;

    QWebEngineProfile profile; // no storage name: off the record
    profile.setHttpCacheType(QWebEngineProfile::NoCache);
    profile.settings()->setAttribute(QWebEngineSettings::AutoLoadImages, false);
    TPage page(&profile);
    // The addresses of the images, read in a world apart from the page's as the program reads
    // them, sent as soon as the markup is all there.
    const QString marker = QStringLiteral("lumora-bench-ready:");
    if (atReady) {
        QWebEngineScript read;
        read.setInjectionPoint(QWebEngineScript::DocumentCreation);
        read.setWorldId(QWebEngineScript::ApplicationWorld);
        read.setRunsOnSubFrames(false);
        read.setSourceCode(
            QStringLiteral("if(location.protocol!=='about:')document.addEventListener('DOMContentLoaded',"
                           "function(){var c=document.images,a=[];for(var k=0;k<c.length;k++)"
                           "a.push(String(c[k].src));console.log('%1'+JSON.stringify(a));});")
                .arg(marker));
        page.scripts().insert(read);
    }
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
    qsizetype images = 0;
    QElapsedTimer clock;
    clock.start();
    for (const QString &url : urls) {
        QEventLoop loop;
        bool ok = false;
        const QUrl address(url);
        // The end of a page's load only: a late end of the empty first document (a busy
        // machine makes it late) must not count as this page's, nor, at ready, the end of the
        // page before, which may come once this one is asked for.
        const auto done =
            QObject::connect(&page, &QWebEnginePage::loadingChanged, &loop, [&](const QWebEngineLoadingInfo &info) {
                if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus || info.url().isEmpty() ||
                    info.url() == QUrl(QStringLiteral("about:blank")) || (atReady && info.url() != address))
                    return;
                const bool loadedWhole = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
                ok = loadedWhole && !atReady;
                if (!loadedWhole)
                    std::fprintf(stderr, "%s: %s\n", qPrintable(url), qPrintable(info.errorString()));
                else if (atReady)
                    std::fprintf(stderr, "%s: loaded without its images read\n", qPrintable(url));
                loop.quit();
            });
        page.OnLog = [&](const QString &message) {
            if (!atReady || !message.startsWith(marker))
                return;
            ok = true;
            // Taken apart as the program takes it.
            images += QJsonDocument::fromJson(QStringView(message).mid(marker.size()).toUtf8()).array().size();
            loop.quit();
        };
        page.load(address);
        loop.exec();
        QObject::disconnect(done);
        page.OnLog = nullptr;
        if (ok)
            ++loaded;
    }
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    const bool complete = loaded == int(urls.size());
    std::printf("{\"wall_s\": %.6f, \"pages\": %d, \"images\": %lld, \"complete\": %s}\n", wall, loaded,
                static_cast<long long>(images), complete ? "true" : "false");
    return complete ? 0 : 1;
}
