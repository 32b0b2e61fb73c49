#include "search/SearchRun.h"

#include "platform/Errors.h"
#include "platform/HttpClient.h"
#include "platform/JpegImage.h"
#include "platform/PictureImage.h"
#include "platform/WebBrowser.h"
#include "search/LinkText.h"
#include "search/PageScript.h"
#include "search/SiteProfile.h"
#include "table/PictureCaption.h"

#include <QScopeGuard>
#include <QWebEnginePage>

#include <algorithm>

namespace
{

TPictureFormats fnFormats(const TSiteProfile &site)
{
    const QList<TPictureFormat> listed = site.formats();
    TPictureFormats f;
    f.jpeg = listed.contains(TPictureFormat::Jpeg);
    f.png = listed.contains(TPictureFormat::Png);
    f.webp = listed.contains(TPictureFormat::Webp);
    f.gif = listed.contains(TPictureFormat::Gif);
    return f;
}

TRunEnd::TFailure fnFailure(THttpFailure failure)
{
    switch (failure) {
    case THttpFailure::Address:
        return TRunEnd::TFailure::Address;
    case THttpFailure::Connect:
        return TRunEnd::TFailure::Connect;
    case THttpFailure::TimeOut:
        return TRunEnd::TFailure::TimeOut;
    case THttpFailure::Status:
        return TRunEnd::TFailure::Status;
    case THttpFailure::Transfer:
        return TRunEnd::TFailure::Transfer;
    case THttpFailure::TooLarge:
        return TRunEnd::TFailure::TooLarge;
    case THttpFailure::Certificate:
        return TRunEnd::TFailure::Certificate;
    case THttpFailure::Write:
    case THttpFailure::Busy:
    case THttpFailure::Cancelled:
        break;
    }
    return TRunEnd::TFailure::Other;
}

} // namespace

// A dead host costs at most the thumbnail's time, whatever the attempts: connecting, a
// silence and the whole answer are each bounded, and a thumbnail is a few hundred
// kilobytes at most.
THttpLimits TSearchRun::TLimits::thumbnailDownload()
{
    THttpLimits limits;
    limits.maxBodyBytes = 4 * 1024 * 1024;
    limits.connectTimeoutMs = 5000;
    limits.stallTimeoutMs = 5000;
    limits.deadlineMs = 10000;
    return limits;
}

TSearchRun::TSearchRun(TSearchHost &host, TPictureList &pictures, TSourceList &sources)
    : m_host(host), m_pictures(pictures), m_sources(sources)
{
}

TRunEnd TSearchRun::run(const TSiteProfile &site, const QString &keys, int max)
{
    m_outOfMemory = false;
    m_pictureBytes = 0;
    for (const TPictureEntry &picture : m_pictures)
        m_pictureBytes += fnHeldBytes(picture.bitmap);
    m_detectedPage.clear();
    m_policy = THttpPolicy();
    m_policy.web = site.transport() == TSiteTransport::Web;
    TRunEnd end;
    // Without a site there is no page to ask for.
    if (!site.isSite()) {
        end.kind = TRunEnd::TKind::NoSite;
        return end;
    }
    try {
        return harvest(site, keys, max);
    } catch (const TCancelledError &) {
        // A page read that the stop request ended.
        end.kind = TRunEnd::TKind::Stopped;
        return end;
    }
}

TRunEnd TSearchRun::harvest(const TSiteProfile &site, const QString &keys, int max)
{
    TWebBrowser &browser = m_host.browser();
    browser.navigate(site.firstPage(keys));
    waitForPage();
    notePage();
    m_host.pagePhase(TPagePhase::Harvesting);
    if (!browser.hasDocument())
        return pageNotLoaded();
    int pageCounter = 1;

    while (!full(max) && !m_host.stopRequested()) {
        TRunEnd end;
        // A script may leave a mark of what its own requests met (a refusal, say).
        if (pageRecognised(site, end) || !runScript(site, end) || (site.hasScript() && pageRecognised(site, end)))
            return end;
        const bool pageFlag = imagesPass(site, max, end);
        if (pageFlag && !m_scripted)
            linksPass(site);
        if (!pageFlag)
            return m_host.stopRequested() || full(max) ? endOfLoop(max) : end;
        if (full(max) || m_host.stopRequested())
            return endOfLoop(max);
        m_host.pagePhase(TPagePhase::Loading);
        browser.navigate(site.nextPage(keys, pageCounter));
        ++pageCounter;
        waitForPage();
        notePage();
        if (!browser.hasDocument())
            return pageNotLoaded();
        m_host.pagePhase(TPagePhase::Harvesting);
    }
    return endOfLoop(max);
}

// A page the profile knows by its look ends the run; the window offers to show it.
bool TSearchRun::pageRecognised(const TSiteProfile &site, TRunEnd &end)
{
    if (!site.data() || site.data()->detectors.isEmpty())
        return false;
    TWebBrowser &browser = m_host.browser();
    const QList<TSiteDetector> &detectors = site.data()->detectors;
    const QStringList selectors = fnDetectorSelectors(detectors);
    const QList<bool> hits = selectors.isEmpty() ? QList<bool>() : browser.matchSelectors(selectors);
    // The engine of this Qt tells no response headers: header detectors see none.
    const std::optional<TSiteDetector::TKind> kind =
        fnDetectPage(detectors, browser.url().toString(QUrl::FullyEncoded), {}, hits);
    if (!kind)
        return false;
    end = TRunEnd();
    end.kind = TRunEnd::TKind::Detected;
    end.detected = TRunEnd::TDetected(int(*kind));
    m_detectedPage = browser.url();
    return true;
}

// One call per page; its answer replaces the page's images, the links pass and the filters.
bool TSearchRun::runScript(const TSiteProfile &site, TRunEnd &end)
{
    m_scripted.reset();
    if (!site.hasScript())
        return true;
    QString problem;
    QList<TScriptResult> results;
    try {
        results = fnCheckScriptResults(m_host.browser().runPageScript(site.data()->script), problem);
    } catch (const TCancelledError &) {
        throw;
    } catch (const std::exception &e) {
        problem = QString::fromUtf8(e.what());
    }
    if (results.isEmpty() && !problem.isEmpty()) {
        end = TRunEnd();
        end.kind = TRunEnd::TKind::ScriptFailed;
        end.reason = problem;
        return false;
    }
    // The thumbnails of a service that moved go where its host entries say.
    for (TScriptResult &r : results)
        r.thumbnail = site.moved(r.thumbnail);
    m_scripted = results;
    return true;
}

int TSearchRun::imageCount()
{
    return m_scripted ? int(m_scripted->size()) : m_host.browser().imageCount();
}

QByteArray TSearchRun::imageAddress(int n)
{
    return m_scripted ? m_scripted->at(n).thumbnail : m_host.browser().imageSrc(n);
}

bool TSearchRun::passes(const TSiteProfile &site, const QByteArray &address) const
{
    return m_scripted || site.isThumbnail(address);
}

bool TSearchRun::full(int max) const
{
    return int(m_pictures.size()) >= max || m_outOfMemory;
}

TRunEnd TSearchRun::endOfLoop(int max) const
{
    TRunEnd end;
    end.kind = full(max) ? TRunEnd::TKind::Maximum : TRunEnd::TKind::Stopped;
    return end;
}

TRunEnd TSearchRun::pageNotLoaded() const
{
    TRunEnd end;
    end.kind = m_host.stopRequested() ? TRunEnd::TKind::Stopped : TRunEnd::TKind::PageNotLoaded;
    if (end.kind == TRunEnd::TKind::PageNotLoaded)
        end.reason = m_host.browser().loadError();
    return end;
}

void TSearchRun::waitForPage()
{
    while (m_host.browser().readyState() < 4) {
        m_host.waitTurn();
        if (m_host.stopRequested())
            break;
    }
}

void TSearchRun::notePage()
{
    if (m_policy.web && m_host.browser().page())
        m_policy.referer = m_host.browser().page()->url().toEncoded();
}

void TSearchRun::keepAlive()
{
    const qint64 now = m_step.elapsed();
    if (now >= THttpClient::kIdleAfterMs && now - m_lastPump >= THttpClient::kIdleEveryMs) {
        m_lastPump = now;
        m_host.pump();
    }
}

bool TSearchRun::imagesPass(const TSiteProfile &site, int max, TRunEnd &end)
{
    bool pageFlag = false;
    const int imageCount = this->imageCount();
    end.kind = TRunEnd::TKind::NoPictures;
    end.images = imageCount;
    m_step.start();
    m_lastPump = 0;
    // A failure, a stop, the maximum or an error ends what is under way for the page.
    const auto dropped = qScopeGuard([this] { dropAhead(); });
    m_imageCount = imageCount;
    m_lookAt = 0;
    m_lookAheadFailed = false;
    for (int n = 0; n < imageCount; ++n) {
        keepAlive();
        const QByteArray address = imageAddress(n);
        // What was asked for ahead counts only while the page still shows it there.
        while (!m_ahead.empty() &&
               (m_ahead.front().index < n || (m_ahead.front().index == n && m_ahead.front().address != address))) {
            if (m_ahead.front().transfer)
                m_host.http().cancel(*m_ahead.front().transfer);
            m_ahead.pop_front();
        }
        m_lookAt = std::max(m_lookAt, n + 1);
        if (!passes(site, address))
            continue;
        if (m_ahead.empty() || m_ahead.front().index != n) {
            m_ahead.emplace_front();
            m_ahead.front().index = n;
            m_ahead.front().address = address;
        }

        std::optional<QByteArray> data = download(m_ahead.front(), site, max);
        if (!data) {
            TRunEnd failed = m_ahead.front().failure;
            failed.kind = TRunEnd::TKind::ThumbnailFailed;
            failed.address = address;
            end = failed;
            return pageFlag;
        }
        m_ahead.pop_front();

        TPictureEntry entry;
        entry.bitmap = fnDecodePicture(*data, fnFormats(site), limits.jpeg);
        data.reset();
        // As at the maximum: the pictures so far keep their place and get their sources.
        if (m_pictureBytes + fnHeldBytes(entry.bitmap) > limits.pictureBytes) {
            m_outOfMemory = true;
            break;
        }
        m_pictureBytes += fnHeldBytes(entry.bitmap);
        entry.caption = fnPictureCaption(int(m_pictures.size()) + 1, entry.bitmap.height(), entry.bitmap.width());
        if (m_scripted && m_scripted->at(n).width > 0 && m_scripted->at(n).height > 0)
            entry.sourceSize = QSize(m_scripted->at(n).width, m_scripted->at(n).height);
        m_pictures.push_back(std::move(entry));
        // A script pairs each picture with its source itself.
        if (m_scripted)
            m_sources.append(m_scripted->at(n).source);
        pageFlag = true;
        m_host.pictureAdded();
        m_lastPump = m_step.elapsed();
        if (full(max) || m_host.stopRequested())
            break;
    }
    return pageFlag;
}

void TSearchRun::dropAhead()
{
    for (const TThumbnail &t : m_ahead) {
        if (t.transfer)
            m_host.http().cancel(*t.transfer);
    }
    m_ahead.clear();
}

// Later thumbnails of the page are asked for while there is room: at most `connections`
// together with the one whose turn it is, and never more than the pictures still wanted.
bool TSearchRun::lookAhead(const TSiteProfile &site, int max)
{
    bool started = false;
    const int wanted = max - int(m_pictures.size());
    const int room = std::min(std::clamp(limits.connections, 1, kMaxConnections), wanted);
    while (int(m_ahead.size()) < room && m_lookAt < m_imageCount && !m_lookAheadFailed) {
        QByteArray address;
        try {
            address = imageAddress(m_lookAt);
        } catch (const std::exception &) {
            // The read in the image's own turn fails or stops as it would have.
            m_lookAheadFailed = true;
            return started;
        }
        if (passes(site, address)) {
            TThumbnail &t = m_ahead.emplace_back();
            t.index = m_lookAt;
            t.address = address;
            attempt(t);
            started = true;
        }
        ++m_lookAt;
    }
    return started;
}

// A fresh body per attempt: the decoder expects one whole response body. All attempts
// share the thumbnail's time.
void TSearchRun::attempt(TThumbnail &t)
{
    if (t.failure.attempts == 0)
        t.clock.start();
    const qint64 left = limits.thumbnailMs - t.clock.elapsed();
    if (t.failure.attempts >= kDownloadAttempts || (t.failure.attempts > 0 && left <= 0)) {
        t.failed = true;
        return;
    }
    THttpLimits each = limits.download;
    each.policy = m_policy;
    each.deadlineMs = int(each.deadlineMs > 0 ? std::min<qint64>(each.deadlineMs, left) : left);
    ++t.failure.attempts;
    // A script's data: thumbnail needs no download, only the same limit.
    if (t.address.left(5).toLower().startsWith("data:")) {
        t.body = fnDecodeDataAddress(t.address, each.maxBodyBytes);
        if (!t.body) {
            t.failed = true;
            t.failure.failure = TRunEnd::TFailure::TooLarge;
        }
        return;
    }
    t.transfer = m_host.http().start(t.address, each);
}

void TSearchRun::arrived(THttpClient::TTransferEnd &end)
{
    const auto t = std::find_if(m_ahead.begin(), m_ahead.end(),
                                [&](const TThumbnail &a) { return a.transfer && *a.transfer == end.id; });
    if (t == m_ahead.end())
        return;
    t->transfer.reset();
    if (!end.error) {
        t->body = std::move(end.body);
        return;
    }
    t->failure.failure = fnFailure(end.error->failure());
    t->failure.status = end.error->status();
    t->failure.reason = QString::fromUtf8(end.error->what());
    // A stop asked for meanwhile makes no further attempt.
    if (m_host.stopRequested())
        t->failed = true;
    else
        attempt(*t);
}

// While the thumbnail is awaited the window is kept alive as in every long step; a stop
// ends the wait at once (the images pass then drops what is under way).
std::optional<QByteArray> TSearchRun::download(TThumbnail &thumbnail, const TSiteProfile &site, int max)
{
    THttpClient &http = m_host.http();
    if (!thumbnail.transfer && !thumbnail.body && !thumbnail.failed)
        attempt(thumbnail);
    for (;;) {
        if (thumbnail.failed || m_host.stopRequested())
            return std::nullopt;
        // What was asked for ahead goes out now, not only after this picture has been shown.
        if (lookAhead(site, max)) {
            for (THttpClient::TTransferEnd &end : http.poll(0))
                arrived(end);
        }
        if (thumbnail.body)
            return std::move(thumbnail.body);
        const qint64 now = m_step.elapsed();
        const qint64 pumpAt = std::max<qint64>(THttpClient::kIdleAfterMs, m_lastPump + THttpClient::kIdleEveryMs);
        const int wait = int(std::clamp<qint64>(pumpAt - now, 1, THttpClient::kIdleEveryMs));
        for (THttpClient::TTransferEnd &end : http.poll(wait))
            arrived(end);
        keepAlive();
    }
}

void TSearchRun::linksPass(const TSiteProfile &site)
{
    TWebBrowser &browser = m_host.browser();
    const int linkCount = browser.linkCount();
    m_step.start();
    m_lastPump = 0;
    for (int m = 0; m < linkCount; ++m) {
        keepAlive();
        QByteArray decoded;
        try {
            decoded = fnDecodeHex(browser.linkHref(m));
        } catch (const TCancelledError &) {
            throw;
        } catch (const std::exception &) {
            continue;
        }
        const std::optional<QByteArray> source = site.source(decoded, int(m_sources.size()));
        if (!source)
            continue;
        m_sources.append(*source);
        if (m_sources.size() == qsizetype(m_pictures.size()))
            break;
    }
}
