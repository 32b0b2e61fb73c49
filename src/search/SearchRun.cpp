#include "search/SearchRun.h"

#include "platform/Errors.h"
#include "platform/HttpClient.h"
#include "platform/JpegImage.h"
#include "platform/WebBrowser.h"
#include "search/LinkText.h"
#include "search/SiteProfile.h"
#include "table/PictureCaption.h"

#include <QBuffer>

#include <algorithm>

namespace
{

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
    m_host.pagePhase(TPagePhase::Harvesting);
    if (!browser.hasDocument())
        return pageNotLoaded();
    int pageCounter = 1;

    while (!full(max) && !m_host.stopRequested()) {
        TRunEnd end;
        const bool pageFlag = imagesPass(site, max, end);
        if (pageFlag)
            linksPass(site);
        if (!pageFlag)
            return m_host.stopRequested() || full(max) ? endOfLoop(max) : end;
        if (full(max) || m_host.stopRequested())
            return endOfLoop(max);
        m_host.pagePhase(TPagePhase::Loading);
        browser.navigate(site.nextPage(keys, pageCounter));
        ++pageCounter;
        waitForPage();
        if (!browser.hasDocument())
            return pageNotLoaded();
        m_host.pagePhase(TPagePhase::Harvesting);
    }
    return endOfLoop(max);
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
    TWebBrowser &browser = m_host.browser();
    bool pageFlag = false;
    const int imageCount = browser.imageCount();
    end.kind = TRunEnd::TKind::NoPictures;
    end.images = imageCount;
    m_step.start();
    m_lastPump = 0;
    for (int n = 0; n < imageCount; ++n) {
        keepAlive();
        const QByteArray address = browser.imageSrc(n);
        if (!site.isThumbnail(address))
            continue;

        TRunEnd failed;
        std::optional<QByteArray> data = download(address, failed);
        if (!data) {
            failed.kind = TRunEnd::TKind::ThumbnailFailed;
            failed.address = address;
            end = failed;
            return pageFlag;
        }

        TPictureEntry entry;
        entry.bitmap = fnDecodeJpeg(*data, limits.jpeg);
        data.reset();
        qint64 held = entry.bitmap.sizeInBytes();
        for (const TPictureEntry &picture : m_pictures)
            held += picture.bitmap.sizeInBytes();
        // As at the maximum: the pictures so far keep their place and get their sources.
        if (held > limits.pictureBytes) {
            m_outOfMemory = true;
            break;
        }
        entry.caption = fnPictureCaption(int(m_pictures.size()) + 1, entry.bitmap.height(), entry.bitmap.width());
        m_pictures.push_back(std::move(entry));
        pageFlag = true;
        m_host.pictureAdded();
        m_lastPump = m_step.elapsed();
        if (full(max) || m_host.stopRequested())
            break;
    }
    return pageFlag;
}

// A fresh buffer per attempt: the decoder expects one whole response body. All attempts
// share the thumbnail's time, and a stop asked for meanwhile (which also cancels the
// transfer under way) makes no further attempt.
std::optional<QByteArray> TSearchRun::download(const QByteArray &address, TRunEnd &failed)
{
    QElapsedTimer clock;
    clock.start();
    for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
        const qint64 left = limits.thumbnailMs - clock.elapsed();
        if (attempt > 0 && left <= 0)
            break;
        THttpLimits each = limits.download;
        each.deadlineMs = int(each.deadlineMs > 0 ? std::min<qint64>(each.deadlineMs, left) : left);
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        failed.attempts = attempt + 1;
        try {
            m_host.http().get(address, buffer, each);
            buffer.close();
            return data;
        } catch (const THttpError &e) {
            failed.failure = fnFailure(e.failure());
            failed.status = e.status();
            failed.reason = QString::fromUtf8(e.what());
        } catch (const std::exception &e) {
            failed.failure = TRunEnd::TFailure::Other;
            failed.status = 0;
            failed.reason = QString::fromUtf8(e.what());
        }
        if (m_host.stopRequested())
            break;
    }
    return std::nullopt;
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
