#include "platform/ui/WebBrowser.h"

#include "core/Errors.h"
#include "core/RedirectRules.h"
#include "platform/io/ProcessMemoryWatch.h"
#include "platform/ui/EngineFlags.h"

#include "platform/io/LoopWait.h"
#include <QAuthenticator>
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkCookie>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include <csignal>
#include <functional>
#include <memory>

#include <sys/types.h>

namespace
{

// How often a waiting read asks whether to give up.
constexpr int kCancelPollMs = 50;
// An empty page that takes longer than this to replace a page means a page too busy to
// let go.
constexpr int kStopPageMs = 500;

// Nobody sees the page, so nothing it does may ask anyone anything.
class TSilentPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &msg) override
    {
        // The leave-this-page question arrives here as well; answering no would hold
        // the next navigation back for good.
        return msg == unloadQuestion();
    }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int, const QString &) override
    {
        // The page's own messages cannot know the markers; a lucky guess costs a read.
        if (message == changeMarker) {
            dropReady();
            if (OnChanged)
                OnChanged();
        } else if (!readyMarker.isEmpty() && message.startsWith(readyMarker)) {
            const QJsonDocument answer = QJsonDocument::fromJson(QStringView(message).mid(readyMarker.size()).toUtf8());
            const QJsonArray both = answer.array();
            if (both.size() != 2 || !both[0].isArray())
                return;
            readyImages = both[0].toArray().toVariantList();
            if (both[1].isArray())
                readyLinks = both[1].toArray().toVariantList();
            if (OnReady)
                OnReady();
        }
    }
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override { return {}; }

    // The web transport's rules, kept by the engine's own redirects and the page's moves:
    // our own load starts a chain, a redirect is a hop of it, and the page's moves of
    // itself (a script, a refresh, a form) may neither leave https nor the site. What
    // is refused is never asked for.
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (!isMainFrame)
            return true;
        if (type == NavigationTypeTyped || !redirectRules) {
            m_chainAt = url;
            m_hops = 0;
            refused = TRedirectRefusal::None;
            return true;
        }
        const bool redirect = type == NavigationTypeRedirect;
        const TRedirectRefusal r = fnRedirectRefusal(m_chainAt, url, redirect ? m_hops : 0);
        if (r != TRedirectRefusal::None) {
            refused = r;
            return false;
        }
        m_chainAt = url;
        m_hops = redirect ? m_hops + 1 : 0;
        return true;
    }

public:
    // What the watch script logs when the page has changed its images or links.
    QString changeMarker;
    std::function<void()> OnChanged;
    // What the reads at the document's readiness begin their answer with, one for each load
    // asked for, so that a document replaced meanwhile is not taken for its successor; their
    // answers (each a first chunk's), until taken, the page changes its collections or
    // another document comes. The links only when they came whole.
    QString readyMarker;
    TWebBrowser::TRead readyRead; // the limits they were asked with
    std::optional<QVariant> readyImages;
    std::optional<QVariant> readyLinks;
    std::function<void()> OnReady;
    void dropReady()
    {
        readyImages.reset();
        readyLinks.reset();
    }
    bool redirectRules = false;
    // The rule the last load broke, until the next load of ours.
    TRedirectRefusal refused = TRedirectRefusal::None;
    // The page's address as far as its chain has come; a subresource of an https page
    // never goes out over plain http.
    bool secure() const { return m_chainAt.scheme() == QLatin1String("https"); }

private:
    QUrl m_chainAt;
    int m_hops = 0;

    static QString unloadQuestion()
    {
        return QCoreApplication::translate(
            "QWebEnginePage", "Are you sure you want to leave this page? Changes that you made may not be saved.");
    }
};

// Images, icons and media of a page nobody sees are not worth a request; the image
// addresses stay readable from the document.
class TUnseenContentFilter : public QWebEngineUrlRequestInterceptor
{
public:
    explicit TUnseenContentFilter(TSilentPage *page) : QWebEngineUrlRequestInterceptor(page), m_page(page) {}

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        // What the page asks for itself keeps the transport's rule on plain http too.
        if (m_page->redirectRules && m_page->secure() &&
            info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
            info.requestUrl().scheme() == QLatin1String("http")) {
            info.block(true);
            return;
        }
        switch (info.resourceType()) {
        case QWebEngineUrlRequestInfo::ResourceTypeImage:
        case QWebEngineUrlRequestInfo::ResourceTypeFavicon:
        case QWebEngineUrlRequestInfo::ResourceTypeMedia:
        case QWebEngineUrlRequestInfo::ResourceTypePing:
        case QWebEngineUrlRequestInfo::ResourceTypePrefetch:
        case QWebEngineUrlRequestInfo::ResourceTypePluginResource:
        case QWebEngineUrlRequestInfo::ResourceTypeObject:
            info.block(true);
            break;
        default:
            break;
        }
    }

private:
    TSilentPage *m_page;
};

// Watches the document, from its creation on, for the changes that alter its image and
// link collections, and says so once per read (the reads call __lumoraWatch again). It
// lives in the reads' isolated world, out of reach of the page's own scripts.
QWebEngineScript fnChangeWatch(const QString &marker)
{
    QWebEngineScript script;
    script.setName(QStringLiteral("lumora-watch"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(false);
    // What was changed before a read began is in it: only what comes after is told.
    script.setSourceCode(QStringLiteral("(function(){var o=new MutationObserver(function(){o.disconnect();"
                                        "console.log('%1');});"
                                        "window.__lumoraWatch=function(){o.takeRecords();o.observe(document,"
                                        "{childList:true,subtree:true,attributes:true,"
                                        "attributeFilter:['src','href']});};"
                                        "window.__lumoraWatch();})();")
                             .arg(marker));
    return script;
}

// The images and links read inside the page as soon as its markup is all there, and sent
// with the marker: a script call then would wait behind the engine's first layout and paint
// of the page and its load's end (on a page of 999 images, some 25 ms), which their answer
// comes before. The images' snapshot stays for the chunks that may follow; the links go
// only when whole in their first.
QWebEngineScript fnReadyRead(const QString &marker, const QString &links, const QString &images)
{
    QWebEngineScript script;
    script.setName(QStringLiteral("lumora-ready"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QStringLiteral("if(location.protocol!=='about:')document.addEventListener("
                                        "'DOMContentLoaded',function(){var l=%2;if(l[0]>l[2].length)l=null;"
                                        "console.log('%1'+JSON.stringify([%3,l]));});")
                             .arg(marker, links, images));
    return script;
}

void prConfigureSettings(QWebEngineSettings *s)
{
    s->setAttribute(QWebEngineSettings::AutoLoadImages, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::TouchIconsEnabled, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    s->setAttribute(QWebEngineSettings::Accelerated2dCanvasEnabled, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
    s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
    s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    // A failed load leaves no document behind rather than Chromium's own error page.
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    // mailto: and the like would otherwise go to the desktop's handlers.
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
}

} // namespace

TWebBrowser::TWebBrowser(QWidget *parent) : QWidget(parent)
{
    // No storage name: off the record, nothing of it is written to disk.
    m_offRecord = new QWebEngineProfile(this);
    m_offRecord->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    prepareProfile(m_offRecord);
    m_profile = m_offRecord;
    m_loadDeadline = new QTimer(this);
    m_loadDeadline->setSingleShot(true);
    // A coarse timer may fire 5 % early: a page given 30 s would lose one and a half.
    m_loadDeadline->setTimerType(Qt::PreciseTimer);
    connect(m_loadDeadline, &QTimer::timeout, this, [this] {
        if (m_readyState < 4)
            endByLimit(TPageLimit::LoadTime);
    });
    m_stopLate = new QTimer(this);
    m_stopLate->setSingleShot(true);
    connect(m_stopLate, &QTimer::timeout, this, &TWebBrowser::stopLate);
    m_memoryWatch = std::make_unique<TProcessMemoryWatch>(
        [this] { QMetaObject::invokeMethod(this, &TWebBrowser::checkMemoryWatch, Qt::QueuedConnection); });
    // The page loading out of sight has a process of its own, watched the same way.
    m_spareWatch = std::make_unique<TProcessMemoryWatch>(
        [this] { QMetaObject::invokeMethod(this, &TWebBrowser::checkSpareWatch, Qt::QueuedConnection); });
    // A page gets its process some time after a navigation, and may move to another one;
    // the engine does not always say so, hence a look now and then.
    m_processLook = new QTimer(this);
    m_processLook->setInterval(TProcessMemoryWatch::kEveryMs);
    connect(m_processLook, &QTimer::timeout, this, [this] {
        m_memoryWatch->watch(m_page->renderProcessPid(), m_memoryBytes, m_navigation);
        watchSpare();
    });
    makePage();
}

void TWebBrowser::prepareProfile(QWebEngineProfile *profile)
{
    // A stored profile without any cache never ends a load (Qt 6.4); one in memory writes
    // nothing either.
    profile->setHttpCacheType(profile->isOffTheRecord() ? QWebEngineProfile::NoCache
                                                        : QWebEngineProfile::MemoryHttpCache);
    profile->setSpellCheckEnabled(false);
    prConfigureSettings(profile->settings());
    connect(profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest *download) { download->cancel(); });
    connect(profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie &cookie) {
        if (OnCookieAdded)
            OnCookieAdded(cookie);
    });
}

void TWebBrowser::setStorage(const QString &folder)
{
    if (m_profilesOf) {
        // The first browser's, as it has them now.
        QWebEngineProfile *const shared =
            folder.isEmpty() || !m_profilesOf->m_stored ? m_profilesOf->m_offRecord : m_profilesOf->m_stored;
        if (m_profile == shared && m_page)
            return;
        m_stored = m_profilesOf->m_stored;
        m_storage = m_profilesOf->m_storage;
        m_offRecord = m_profilesOf->m_offRecord;
    } else if (folder.isEmpty() ? m_profile == m_offRecord : (m_profile == m_stored && m_storage == folder)) {
        return;
    }
    if (!m_profilesOf && !folder.isEmpty() && (!m_stored || m_storage != folder)) {
        // One stored profile for the program's life: the engine allows one per storage name.
        // Its folders are set before anything else of it is touched, or the engine opens the
        // default ones.
        if (!m_stored) {
            m_stored = new QWebEngineProfile(QStringLiteral("web"), this);
            m_stored->setPersistentStoragePath(folder);
            m_stored->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
            prepareProfile(m_stored);
        } else {
            m_stored->setPersistentStoragePath(folder);
        }
        m_storage = folder;
    }
    dropCollections();
    // Nothing of the old page is watched any more.
    m_watching = false;
    m_processLook->stop();
    m_memoryWatch->watch(0, 0, 0);
    m_loadDeadline->stop();
    m_stopLate->stop();
    m_stopping = false;
    m_spareWatch->watch(0, 0, 0);
    delete m_spare.page;
    m_spare = TSpare();
    delete m_page;
    m_page = nullptr;
    m_profile = folder.isEmpty() || !m_stored ? m_offRecord : m_stored;
    m_readyState = 0;
    m_hasDocument = false;
    m_awaitingStart = false;
    m_engineLoading = false;
    m_loadError.clear();
    makePage();
}

void TWebBrowser::makePage()
{
    m_page = createPage();
}

QWebEnginePage *TWebBrowser::createPage()
{
    auto *page = new TSilentPage(m_profile, this);
    page->redirectRules = m_redirectRules;
    prConfigureSettings(page->settings());
    // On the page, not its profile: the window that shows a page for the user loads its images.
    page->setUrlRequestInterceptor(new TUnseenContentFilter(page));
    // What was read is dropped as soon as the page's own scripts change its collections.
    page->changeMarker =
        QStringLiteral("lumora-changed-%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    page->OnChanged = [this, page] {
        if (page != m_page)
            return;
        ++m_changes;
        dropCollections();
    };
    page->scripts().insert(fnChangeWatch(page->changeMarker));
    page->OnReady = [this, page] {
        if (page == m_page)
            documentReady();
    };
    connect(page, &QWebEnginePage::authenticationRequired, this,
            [](const QUrl &, QAuthenticator *auth) { *auth = QAuthenticator(); });
    connect(page, &QWebEnginePage::proxyAuthenticationRequired, this,
            [](const QUrl &, QAuthenticator *auth, const QString &) { *auth = QAuthenticator(); });
    connect(page, &QWebEnginePage::featurePermissionRequested, this,
            [page](const QUrl &origin, QWebEnginePage::Feature feature) {
                page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    connect(page, &QWebEnginePage::certificateError, this,
            [](QWebEngineCertificateError error) { error.rejectCertificate(); });
    connect(page, &QWebEnginePage::selectClientCertificate, this,
            [](QWebEngineClientCertificateSelection selection) { selection.selectNone(); });
    connect(page, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
    connect(page, &QWebEnginePage::fileSystemAccessRequested, this,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    connect(page, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });

    // What a page tells counts for the document only while it is the current one; the page
    // loading out of sight keeps its own account.
    connect(page, &QWebEnginePage::renderProcessTerminated, this, [this, page] {
        page->dropReady();
        // Before anyone else hears of the end: a read that it breaks off must find the reason.
        if (page == m_page) {
            checkMemoryWatch();
            dropCollections();
        } else if (page == m_spare.page && m_spare.started) {
            m_spare.ended = true;
            m_spare.document = false;
            m_spare.error = QStringLiteral("Процесс страницы завершился");
        }
    });
    connect(page, &QWebEnginePage::loadingChanged, this, [this, page](const QWebEngineLoadingInfo &info) {
        if (page == m_page)
            loadingChanged(info);
        else if (page == m_spare.page)
            spareLoadingChanged(info);
    });
    // Whatever replaces or ends the document drops what was read of it.
    connect(page, &QWebEnginePage::loadStarted, this, [this, page] {
        page->dropReady();
        if (page != m_page)
            return;
        dropCollections();
        if (OnDownloadBegin)
            OnDownloadBegin();
    });
    connect(page, &QWebEnginePage::urlChanged, this, [this, page] {
        page->dropReady();
        if (page != m_page)
            return;
        dropCollections();
        if (OnAddressChange)
            OnAddressChange();
    });
    connect(page, &QWebEnginePage::loadProgress, this, [this, page](int progress) {
        if (page == m_page && OnProgressChange)
            OnProgressChange(progress, 100);
    });
    // A script call makes the page's contents now (Chromium's empty first document and its
    // process) rather than in the first search, and only then can the page be marked shown:
    // without a view it would count as a hidden tab, whose timers Chromium slows down. Its
    // scripts see a shown page, as they did inside a view.
    page->runJavaScript(QStringLiteral("0"));
    page->setVisible(true);
    return page;
}

TWebBrowser::~TWebBrowser()
{
    // Their threads may be telling this browser something.
    m_memoryWatch.reset();
    m_spareWatch.reset();
    // The pages must go before their profile.
    delete m_spare.page;
    m_spare = TSpare();
    delete m_page;
    m_page = nullptr;
}

void TWebBrowser::setRedirectRules(bool on)
{
    m_redirectRules = on;
    for (QWebEnginePage *page : {m_page, m_spare.page}) {
        if (page)
            static_cast<TSilentPage *>(page)->redirectRules = on;
    }
}

void TWebBrowser::setPageLimits(int loadMs, qint64 memoryBytes)
{
    m_loadMs = loadMs;
    m_memoryBytes = memoryBytes;
}

void TWebBrowser::navigate(const QString &url)
{
    settle();
    if (m_spare.page && !m_spare.url.isEmpty() && m_spare.url == url) {
        adoptSpare();
        return;
    }
    // A document taken as its markup was there may still be loading, and the end of its load
    // be on its way: the next one loads in the page out of sight and takes its place, so that
    // that end is never taken for the next load's.
    if (m_hasDocument && m_readyState < 4 && m_engineLoading) {
        preload(url);
        if (m_spare.page && !m_spare.url.isEmpty() && m_spare.url == url) {
            adoptSpare();
            return;
        }
    }
    discardSpare();
    dropCollections();
    // Until the new load ends, the old document is not the one asked for.
    m_readyState = 1;
    m_hasDocument = false;
    m_loadError.clear();
    watchNewDocument();
    const QUrl address(url, QUrl::TolerantMode);
    if (!address.isValid() || address.isEmpty()) {
        m_readyState = 4;
        m_loadError = QStringLiteral("неверный адрес");
        return;
    }
    // Whatever the engine reports while load() runs may still be about the load being
    // replaced, unless this load's own start came first.
    m_inNavigate = true;
    m_startedInNavigate = false;
    m_endedInNavigate = false;
    armReadyRead(m_page);
    m_page->load(address);
    m_inNavigate = false;
    if (m_startedInNavigate && m_endedInNavigate) {
        m_readyState = 4;
        m_hasDocument = m_documentInNavigate;
        prWakeWaits();
        m_loadError = m_errorInNavigate;
        return;
    }
    m_readyState = 1;
    m_hasDocument = false;
    // A load already under way carries on as this one and ends once, with no new start.
    m_awaitingStart = !m_startedInNavigate && !m_engineLoading;
    if (m_loadMs > 0)
        m_loadDeadline->start(m_loadMs);
}

// The limits start afresh for the document now asked for; its load's deadline is the
// caller's to start.
void TWebBrowser::watchNewDocument()
{
    m_pageLimit = TPageLimit::None;
    m_loadDeadline->stop();
    m_watching = true;
    ++m_navigation;
    m_memoryWatch->watch(m_page->renderProcessPid(), m_memoryBytes, m_navigation);
    if (m_memoryBytes > 0)
        m_processLook->start();
}

void TWebBrowser::readImagesAtReady(const std::optional<TRead> &read)
{
    m_readyRead = read;
}

// The next document the page loads has its images read as soon as its markup is all there,
// when that is asked for; a marker of its own tells the answer from one of the document it
// replaces.
void TWebBrowser::armReadyRead(QWebEnginePage *page)
{
    auto *silent = static_cast<TSilentPage *>(page);
    silent->dropReady();
    if (silent->readyMarker.isEmpty() && !m_readyRead)
        return;
    silent->readyMarker.clear();
    QWebEngineScriptCollection &scripts = page->scripts();
    for (const QWebEngineScript &old : scripts.find(QStringLiteral("lumora-ready")))
        scripts.remove(old);
    if (!m_readyRead)
        return;
    silent->readyMarker = silent->changeMarker + QStringLiteral("-ready-%1:").arg(++m_readyLoads);
    silent->readyRead = *m_readyRead;
    scripts.insert(fnReadyRead(silent->readyMarker, firstChunkScript("links", "href", *m_readyRead),
                               firstChunkScript("images", "src", *m_readyRead)));
}

// The current document's markup is all there and its images were read: it may be read
// while its load goes on, and the time to it is over.
void TWebBrowser::documentReady()
{
    if (m_readyState == 4 || m_awaitingStart || m_inNavigate || m_stopping || m_pageLimit != TPageLimit::None)
        return;
    m_hasDocument = true;
    m_loadDeadline->stop();
    // A run that waits for the page goes on with its markup.
    prWakeWaits();
}

void TWebBrowser::checkMemoryWatch()
{
    if (m_memoryWatch->endedTag() == m_navigation)
        endByLimit(TPageLimit::Memory);
}

void TWebBrowser::endByLimit(TPageLimit limit)
{
    if (!m_watching || m_pageLimit != TPageLimit::None)
        return;
    m_pageLimit = limit;
    m_loadDeadline->stop();
    dropCollections();
    m_readyState = 4;
    m_hasDocument = false;
    prWakeWaits();
    m_loadError = limit == TPageLimit::LoadTime ? QStringLiteral("страница не загрузилась вовремя")
                                                : QStringLiteral("страница заняла слишком много памяти");
    // Whatever the engine still reports of this page is not the end of a load.
    m_awaitingStart = false;
    if (limit == TPageLimit::LoadTime)
        m_page->triggerAction(QWebEnginePage::Stop);
}

namespace
{

bool fnBlankEnd(const QWebEngineLoadingInfo &info)
{
    return info.status() != QWebEngineLoadingInfo::LoadStartedStatus &&
           info.url() == QUrl(QStringLiteral("about:blank"));
}

// True when the ended load brought a document; otherwise why not, in the user's words.
bool fnLoadOutcome(const QWebEnginePage *page, const QWebEngineLoadingInfo &info, QString &error)
{
    const TRedirectRefusal refused = static_cast<const TSilentPage *>(page)->refused;
    if (refused != TRedirectRefusal::None) {
        error = fnRedirectRefusalText(refused);
        return false;
    }
    // An HTTP error status still brings the server's own page.
    const bool document = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
                          (info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                           info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain);
    error.clear();
    if (!document) {
        error = info.errorString();
        if (info.errorDomain() == QWebEngineLoadingInfo::CertificateErrorDomain)
            error = QStringLiteral("сертификат сервера не прошёл проверку") +
                    (error.isEmpty() ? QString() : QStringLiteral(": ") + error);
        else if (error.isEmpty())
            error = info.status() == QWebEngineLoadingInfo::LoadStoppedStatus
                        ? QStringLiteral("загрузка прервана")
                        : QStringLiteral("ошибка %1").arg(info.errorCode());
    }
    return document;
}

} // namespace

void TWebBrowser::preload(const QString &url)
{
    settle();
    const QUrl address(url, QUrl::TolerantMode);
    // Asked for already: it goes on.
    if (!address.isValid() || address.isEmpty() || !m_page || (m_spare.page && m_spare.url == url))
        return;
    // A load asked for while the empty page is on its way, or while the page's stopped load
    // has not ended, could not be told from it: that comes first, or the page is made anew.
    if (m_spare.page && (m_spare.blanking || m_spare.finishing)) {
        m_spare.awaited = true;
        fnLoopWaitUntil([this] { return !m_spare.blanking && !m_spare.finishing; }, QDeadlineTimer(kStopPageMs),
                        QEventLoop::ExcludeUserInputEvents);
        m_spare.awaited = false;
    }
    if (m_spare.page && (m_spare.blanking || m_spare.finishing)) {
        delete m_spare.page;
        m_spare = TSpare();
    }
    if (!m_spare.page)
        m_spare.page = createPage();
    // Its document goes with this load.
    m_spare.blankLater = false;
    m_spare.url = url;
    m_spare.started = false;
    m_spare.ended = false;
    m_spare.document = false;
    m_spare.error.clear();
    const bool loading = m_spare.engineLoading;
    armReadyRead(m_spare.page);
    m_spare.page->load(address);
    // A load already under way carries on as this one and ends once, with no new start.
    if (!m_spare.started && loading)
        m_spare.started = true;
    m_spare.since.start();
    m_spare.overMemory = false;
    ++m_spareTag;
    watchSpare();
    if (m_memoryBytes > 0 && m_watching)
        m_processLook->start();
}

void TWebBrowser::spareLoadingChanged(const QWebEngineLoadingInfo &info)
{
    // The end of the load stopped as its page gave way: the page is free for the next.
    if (m_spare.finishing) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
            return;
        m_spare.finishing = false;
        m_spare.engineLoading = false;
        if (m_spare.blanking) {
            m_spare.page->load(QUrl(QStringLiteral("about:blank")));
        } else if (m_spare.awaited) {
            prWakeWaits();
        } else {
            blankSoon();
        }
        return;
    }
    if (fnBlankEnd(info)) {
        m_spare.blanking = false;
        prWakeWaits();
        if (m_spare.stopping) {
            m_spare.stopping = false;
            blankSettled();
        }
    }
    // The empty page it took before is nobody's load.
    const bool blank = info.url() == QUrl(QStringLiteral("about:blank"));
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        m_spare.engineLoading = true;
        if (!blank) {
            m_spare.started = true;
            m_spare.ended = false;
        }
        return;
    }
    m_spare.engineLoading = false;
    // An end before this load's own start belongs to the load it replaced.
    if (!m_spare.started || m_spare.url.isEmpty() || blank)
        return;
    m_spare.ended = true;
    m_spare.document = fnLoadOutcome(m_spare.page, info, m_spare.error);
}

// The page loaded out of sight becomes the current one, as far as its load has come; the
// one it replaces empties, and is the next to load out of sight.
void TWebBrowser::adoptSpare()
{
    const bool overMemory = m_spare.overMemory;
    dropCollections();
    const bool oldLoading = m_engineLoading;
    std::swap(m_page, m_spare.page);
    m_readyState = m_spare.ended ? 4 : 1;
    // Its markup may have been all there and read already.
    const bool ready = !m_spare.ended && static_cast<TSilentPage *>(m_page)->readyImages.has_value();
    m_hasDocument = (m_spare.ended && m_spare.document) || ready;
    prWakeWaits();
    m_loadError = m_spare.ended ? m_spare.error : QString();
    m_awaitingStart = !m_spare.started;
    m_engineLoading = m_spare.engineLoading;
    watchNewDocument();
    // The time to its document counts from when it was asked for.
    if (!m_spare.ended && !ready && m_loadMs > 0) {
        const qint64 left = m_loadMs - m_spare.since.elapsed();
        if (left > 0)
            m_loadDeadline->start(int(left));
        else
            endByLimit(TPageLimit::LoadTime);
    }
    m_spare.url.clear();
    m_spare.started = false;
    m_spare.ended = false;
    m_spare.engineLoading = oldLoading;
    // The document it now holds goes at the next turn of the events, unless the preload()
    // that commonly follows at once replaces it first: that load would wait for the empty
    // page's. One still loading (taken as its markup was there) has its load stopped first,
    // and nothing else loads in it before that load's end has come: the engine tells every
    // end with the address of the newest load, so that the end would be taken for the
    // next load's.
    m_spareWatch->watch(0, 0, 0);
    if (oldLoading) {
        m_spare.finishing = true;
        m_spare.page->triggerAction(QWebEnginePage::Stop);
    } else {
        blankSoon();
    }
    if (OnAddressChange)
        OnAddressChange();
    // Its process went beyond the budget while it loaded out of sight.
    if (overMemory)
        endByLimit(TPageLimit::Memory);
}

void TWebBrowser::watchSpare()
{
    if (m_spare.page && !m_spare.url.isEmpty() && m_watching)
        m_spareWatch->watch(m_spare.page->renderProcessPid(), m_memoryBytes, m_spareTag);
    else
        m_spareWatch->watch(0, 0, 0);
}

void TWebBrowser::checkSpareWatch()
{
    if (m_spareWatch->endedTag() == m_spareTag && !m_spare.url.isEmpty())
        m_spare.overMemory = true;
}

void TWebBrowser::discardSpare()
{
    if (!m_spare.page || m_spare.url.isEmpty())
        return;
    m_spare.url.clear();
    blankSpare();
}

// Nothing of the document out of sight goes on: an empty one takes its place.
void TWebBrowser::blankSoon()
{
    m_spare.blankLater = true;
    QTimer::singleShot(0, this, [this] {
        if (m_spare.blankLater)
            blankSpare();
    });
}

void TWebBrowser::blankSpare()
{
    m_spare.blankLater = false;
    m_spareWatch->watch(0, 0, 0);
    m_spare.blanking = true;
    // Once its stopped load has ended.
    if (m_spare.finishing)
        return;
    m_spare.page->triggerAction(QWebEnginePage::Stop);
    m_spare.page->load(QUrl(QStringLiteral("about:blank")));
}

void TWebBrowser::loadingChanged(const QWebEngineLoadingInfo &info)
{
    // What was read of a document there before its load ended stays through the end.
    if (!(info.status() == QWebEngineLoadingInfo::LoadSucceededStatus && m_hasDocument && m_readyState < 4))
        dropCollections();
    // The empty page that ends a document is nobody's load.
    if (m_stopping) {
        m_engineLoading = info.status() == QWebEngineLoadingInfo::LoadStartedStatus;
        if (fnBlankEnd(info)) {
            m_stopping = false;
            blankSettled();
        }
        return;
    }
    // A page ended by a limit stays ended until the next navigate().
    if (m_pageLimit != TPageLimit::None)
        return;
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        m_engineLoading = true;
        m_awaitingStart = false;
        if (m_inNavigate) {
            m_startedInNavigate = true;
            m_endedInNavigate = false;
            return;
        }
        m_readyState = 1;
        m_hasDocument = false;
        m_loadError.clear();
        return;
    }
    m_engineLoading = false;
    QString error;
    const bool document = fnLoadOutcome(m_page, info, error);
    if (m_inNavigate) {
        if (m_startedInNavigate) {
            m_endedInNavigate = true;
            m_documentInNavigate = document;
            m_errorInNavigate = error;
        }
        return;
    }
    if (m_awaitingStart)
        return;
    m_readyState = 4;
    m_hasDocument = document;
    prWakeWaits();
    m_loadError = error;
    m_loadDeadline->stop();
}

// One read's waits: its deadline, shortened once by a cancel request when it has a grace.
struct TWebBrowser::TWait {
    QDeadlineTimer deadline;
    int graceAfterCancelMs = -1;
    bool cancelledBefore = false; // asked as the read began
    bool graced = false;

    // True when the request was new and the deadline moved.
    bool grace(const std::function<bool()> &cancelRequested)
    {
        if (graceAfterCancelMs < 0 || graced || !cancelRequested || !cancelRequested())
            return false;
        graced = true;
        const QDeadlineTimer late(graceAfterCancelMs);
        if (late < deadline)
            deadline = late;
        return true;
    }
};

// The answer of a script call; it may come after its wait has given up, and must then find
// nothing stale.
struct TWebBrowser::TAnswer {
    bool done = false;
    QVariant value;
};

std::shared_ptr<TWebBrowser::TAnswer> TWebBrowser::issue(const QString &script)
{
    auto answer = std::make_shared<TAnswer>();
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [answer](const QVariant &v) {
        answer->done = true;
        answer->value = v;
        prWakeWaits();
    });
    return answer;
}

QVariant TWebBrowser::evaluate(const QString &script, TWait &wait)
{
    if (!m_hasDocument)
        throw LumoraError("Страница не загружена");
    wait.grace(CancelRequested);
    if (wait.deadline.hasExpired())
        throw LumoraError("Страница не ответила");
    return await(issue(script), wait);
}

QVariant TWebBrowser::await(const std::shared_ptr<TAnswer> &answer, TWait &wait)
{
    const char *failure = nullptr;
    bool cancelled = false;
    const QMetaObject::Connection replaced = connect(m_page, &QWebEnginePage::loadStarted, this, [&] {
        failure = "Страница сменилась при чтении";
        prWakeWaits();
    });
    const QMetaObject::Connection died = connect(m_page, &QWebEnginePage::renderProcessTerminated, this, [&] {
        failure = "Процесс страницы завершился";
        prWakeWaits();
    });
    // User input goes through as at the caller's other waits: the caller has disabled what
    // must not be used meanwhile. A cancel request is looked at now and then.
    while (!answer->done && !failure && !cancelled && !wait.deadline.hasExpired()) {
        if (wait.graceAfterCancelMs >= 0)
            wait.grace(CancelRequested);
        else if (!wait.cancelledBefore && CancelRequested && CancelRequested())
            cancelled = true; // only a request that comes while the read waits ends it
        if (cancelled)
            break;
        prLoopWait(int(std::clamp<qint64>(wait.deadline.remainingTime(), 0, kCancelPollMs)));
    }
    disconnect(replaced);
    disconnect(died);
    if (!answer->done && cancelled)
        throw TCancelledError("Чтение страницы прервано");
    if (!answer->done)
        throw LumoraError(failure ? failure : "Страница не ответила");
    if (!answer->value.isValid())
        throw LumoraError("Ошибка сценария страницы");
    return answer->value;
}

QVariant TWebBrowser::runPageScript(const QString &script, const TRead &read)
{
    TWait wait;
    wait.deadline = read.deadline;
    wait.graceAfterCancelMs = read.graceAfterCancelMs;
    wait.cancelledBefore = CancelRequested && CancelRequested();
    // A function of its own, so that the profile's script may end with return; the answer
    // comes back as JSON text, and only when it is within the read's size.
    const QString wrapped = QStringLiteral("(function () { var r = (function () {\n") + script +
                            QStringLiteral("\n})(); var t = JSON.stringify(r === undefined ? null : r);"
                                           " return t.length <= %1 ? t : t.length; })()")
                                .arg(std::max<qint64>(read.maxBytes / 2, 1));
    const QVariant answer = evaluate(wrapped, wait);
    if (answer.typeId() != QMetaType::QString)
        throw LumoraError("Ответ сценария профиля больше допустимого");
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(answer.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw LumoraError("Ответ сценария профиля не читается");
    return doc.isArray()    ? QVariant(doc.array().toVariantList())
           : doc.isObject() ? QVariant(doc.object().toVariantMap())
                            : QVariant();
}

QList<bool> TWebBrowser::matchSelectors(const QStringList &selectors, const TRead &read)
{
    QList<bool> hits;
    if (selectors.isEmpty())
        return hits;
    TWait wait;
    wait.deadline = read.deadline;
    wait.graceAfterCancelMs = read.graceAfterCancelMs;
    wait.cancelledBefore = CancelRequested && CancelRequested();
    const QString list =
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(selectors)).toJson(QJsonDocument::Compact));
    const QVariantList answer =
        evaluate(
            QStringLiteral("(function (s) { return s.map(function (x) { try { return !!document.querySelector(x); }"
                           " catch (e) { return false; } }); })(") +
                list + QLatin1Char(')'),
            wait)
            .toList();
    for (const QVariant &v : answer)
        hits += v.toBool();
    return hits;
}

QUrl TWebBrowser::url() const
{
    return m_page->url();
}

void TWebBrowser::stopPage()
{
    endPage();
    settle();
}

void TWebBrowser::collectGarbage()
{
    // Under the user's name for it (gc) when their V8 flags expose it.
    const QString script =
        QStringLiteral("{ const f = globalThis.%1 || globalThis.gc; if (typeof f === 'function') f(); }")
            .arg(fnCollectorName());
    for (QWebEnginePage *page : {m_page, m_spare.page})
        if (page)
            page->runJavaScript(script, QWebEngineScript::ApplicationWorld);
}

void TWebBrowser::endPage()
{
    m_watching = false;
    m_processLook->stop();
    m_memoryWatch->watch(0, 0, 0);
    m_loadDeadline->stop();
    // Each page ends its document by taking the empty page, the one out of sight as well.
    if (m_spare.page) {
        m_spare.url.clear();
        m_spare.stopping = true;
        blankSpare();
    }
    m_stopping = true;
    m_page->triggerAction(QWebEnginePage::Stop);
    m_page->load(QUrl(QStringLiteral("about:blank")));
    m_stopKilled = false;
    m_stopLate->start(kStopPageMs);
    dropCollections();
    m_readyState = 4;
    m_hasDocument = false;
    prWakeWaits();
    m_awaitingStart = false;
}

void TWebBrowser::settle()
{
    fnLoopWaitUntil([this] { return !m_stopping && !m_spare.stopping; }, QDeadlineTimer(QDeadlineTimer::Forever));
}

void TWebBrowser::blankSettled()
{
    if (m_stopping || m_spare.stopping)
        return;
    m_stopLate->stop();
    prWakeWaits();
}

// A page whose scripts never yield never takes the empty page; only the end of its process
// stops it, and the next load starts a fresh one. The engine reports the end of the empty
// page's load soon after: it must not be taken for the end of a later one, so it is waited
// for a while more.
void TWebBrowser::stopLate()
{
    if (!m_stopping && !m_spare.stopping)
        return;
    if (!m_stopKilled) {
        m_stopKilled = true;
        if (m_stopping && m_page->renderProcessPid() > 0)
            ::kill(pid_t(m_page->renderProcessPid()), SIGKILL);
        if (m_spare.stopping && m_spare.page->renderProcessPid() > 0)
            ::kill(pid_t(m_spare.page->renderProcessPid()), SIGKILL);
        m_stopLate->start(kStopPageMs);
        return;
    }
    m_stopping = false;
    m_spare.stopping = false;
    blankSettled();
}

void TWebBrowser::dropCollections()
{
    m_images.reset();
    m_links.reset();
    m_linksAhead.reset();
}

namespace
{

// A chunk of strings from the page, appended in order while the byte limit allows; false
// when it did not.
bool fnTakeChunk(const QVariant &v, QList<QByteArray> &items, qint64 &bytes, qint64 maxBytes)
{
    if (v.typeId() != QMetaType::QVariantList)
        throw LumoraError("Ошибка сценария страницы");
    const QVariantList list = v.toList();
    for (const QVariant &item : list) {
        if (item.typeId() != QMetaType::QString)
            throw LumoraError("Ошибка сценария страницы");
        QByteArray utf8 = item.toString().toUtf8();
        if (bytes + utf8.size() > maxBytes)
            return false;
        bytes += utf8.size();
        items.append(std::move(utf8));
    }
    return true;
}

} // namespace

namespace
{

// The next chunk of the page's snapshot from item i on. Lengths inside the page are UTF-16
// units; the bytes are counted again here.
QString fnChunkScript(const TWebBrowser::TRead &read)
{
    return QStringLiteral("var a=window.__lumoraSnap||[],e=i,b=0;"
                          "while(e<a.length&&(e==i||b+a[e].length<=%1)){b+=a[e].length;e++;}"
                          "return a.slice(i,e);")
        .arg(std::max<qint64>(read.chunkBytes, 1));
}

} // namespace

// Read from the isolated world, so that the page's own scripts cannot redefine what the
// collections return. The watch starts again before the read: a change after it is told.
QString TWebBrowser::firstChunkScript(const char *collection, const char *member, const TRead &read)
{
    return QStringLiteral("(function(){if(window.__lumoraWatch)window.__lumoraWatch();"
                          "var c=document.%1,a=[],b=0,cut=false;"
                          "for(var k=0;k<c.length;k++){if(a.length>=%3){cut=true;break;}"
                          "var s=String(c[k].%2);b+=s.length;if(b>%4){cut=true;break;}a.push(s);}"
                          "window.__lumoraSnap=a;var i=0;return [a.length,cut,(function(){%5})()];})()")
        .arg(QLatin1String(collection))
        .arg(QLatin1String(member))
        .arg(std::max<qsizetype>(read.maxItems, 0))
        .arg(std::max<qint64>(read.maxBytes, 0))
        .arg(fnChunkScript(read));
}

void TWebBrowser::readLinksAhead(const TRead &read)
{
    m_linksAhead.reset();
    if (!m_hasDocument || readyAnswer("links", read))
        return;
    m_linksAheadChanges = m_changes;
    m_linksAhead = issue(firstChunkScript("links", "href", read));
}

// The answer read at the current document's readiness that serves a read of the collection
// with these limits, if there is one.
std::optional<QVariant> *TWebBrowser::readyAnswer(const char *collection, const TRead &read) const
{
    auto *page = static_cast<TSilentPage *>(m_page);
    std::optional<QVariant> &answer = qstrcmp(collection, "images") == 0 ? page->readyImages : page->readyLinks;
    if (!m_hasDocument || !answer || page->readyRead.maxItems != read.maxItems ||
        page->readyRead.maxBytes != read.maxBytes || page->readyRead.chunkBytes != read.chunkBytes)
        return nullptr;
    return &answer;
}

// A script call per item costs a round trip to the page's process each, which is most of a
// harvest's time; a whole large collection in one answer freezes the window while it is
// taken apart and holds it twice. So the first call takes a snapshot of the collection
// inside the page (up to the limits) and brings its first chunk, and the next calls bring
// the rest chunk by chunk. What was read is kept until the page changes it or the document
// goes.
TWebBrowser::TItems TWebBrowser::readCollection(const char *collection, const char *member, const TRead &read)
{
    std::optional<TItems> &cache = qstrcmp(collection, "images") == 0 ? m_images : m_links;
    // A notice of a change may be waiting behind the engine's own work: let it through
    // (no user input) before trusting what was read.
    if (cache && m_hasDocument)
        prLoopYield();
    if (cache && m_hasDocument)
        return *cache;
    TWait wait;
    wait.deadline = read.deadline;
    wait.graceAfterCancelMs = read.graceAfterCancelMs;
    wait.cancelledBefore = CancelRequested && CancelRequested();
    // A read started ahead serves when nothing of the document has changed since it began:
    // every change drops it, as it drops what was read.
    std::shared_ptr<TAnswer> ahead;
    if (qstrcmp(collection, "links") == 0 && m_linksAhead && m_hasDocument) {
        prLoopYield();
        if (m_hasDocument)
            ahead = std::exchange(m_linksAhead, nullptr);
    }
    // What was read as the markup was all there serves a read with the same limits while
    // nothing has changed since: a change drops it.
    std::optional<QVariant> ready;
    if (!ahead && readyAnswer(collection, read)) {
        prLoopYield();
        if (m_hasDocument && readyAnswer(collection, read))
            ready = std::exchange(*readyAnswer(collection, read), std::nullopt);
    }
    const quint64 changesBefore = ahead ? m_linksAheadChanges : m_changes;
    QVariant first;
    if (ready) {
        first = *ready;
    } else if (ahead) {
        wait.grace(CancelRequested);
        if (wait.deadline.hasExpired())
            throw LumoraError("Страница не ответила");
        first = await(ahead, wait);
    } else {
        first = evaluate(firstChunkScript(collection, member, read), wait);
    }
    const QVariantList head = first.toList();
    if (first.typeId() != QMetaType::QVariantList || head.size() != 3)
        throw LumoraError("Ошибка сценария страницы");
    const qsizetype count = head[0].toLongLong();
    TItems result;
    result.cut = head[1].toBool();
    qint64 bytes = 0;
    bool whole = fnTakeChunk(head[2], result.items, bytes, read.maxBytes);
    // Whatever ends the read, the snapshot does not stay in the page.
    const auto drop = qScopeGuard([this] {
        if (m_hasDocument)
            m_page->runJavaScript(QStringLiteral("delete window.__lumoraSnap;"), QWebEngineScript::ApplicationWorld);
    });
    while (whole && result.items.size() < count) {
        const qsizetype before = result.items.size();
        whole = fnTakeChunk(
            evaluate(QStringLiteral("(function(){var i=%1;%2})()").arg(before).arg(fnChunkScript(read)), wait),
            result.items, bytes, read.maxBytes);
        // The document went, and the snapshot with it.
        if (result.items.size() == before)
            break;
    }
    if (!whole || result.items.size() < count)
        result.cut = true;
    // A change told while the answer was on its way may or may not be in it.
    if (m_changes == changesBefore)
        cache = result;
    return result;
}

TWebBrowser::TItems TWebBrowser::readImages(const TRead &read)
{
    m_images.reset();
    return readCollection("images", "src", read);
}

TWebBrowser::TItems TWebBrowser::readLinks(const TRead &read)
{
    m_links.reset();
    return readCollection("links", "href", read);
}

quint64 TWebBrowser::changes() const
{
    return m_changes;
}

int TWebBrowser::readCount(const char *collection)
{
    // A count starts a walk over the collection: read it afresh, so that a walk over the
    // same document again sees what its scripts have changed since.
    (qstrcmp(collection, "images") == 0 ? m_images : m_links).reset();
    return int(readCollection(collection, qstrcmp(collection, "images") == 0 ? "src" : "href", TRead()).items.size());
}

QByteArray TWebBrowser::readItem(const char *collection, const char *member, int index)
{
    const QList<QByteArray> items = readCollection(collection, member, TRead()).items;
    if (index < 0 || index >= items.size())
        throw LumoraError("Нет элемента страницы с номером " + std::to_string(index));
    return items[index];
}

int TWebBrowser::imageCount()
{
    return readCount("images");
}
QByteArray TWebBrowser::imageSrc(int index)
{
    return readItem("images", "src", index);
}
int TWebBrowser::linkCount()
{
    return readCount("links");
}
QByteArray TWebBrowser::linkHref(int index)
{
    return readItem("links", "href", index);
}
