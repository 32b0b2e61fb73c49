#include "search/SearchRun.h"

#include "core/Errors.h"
#include "core/PictureCaption.h"
#include "platform/io/JpegImage.h"
#include "platform/io/LoopWait.h"
#include "platform/io/PictureImage.h"
#include "search/LinkText.h"
#include "search/PageScript.h"
#include "search/SiteProfile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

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

} // namespace

// A dead host costs at most the thumbnail's time, whatever the attempts: connecting, a
// silence and the whole answer are each bounded, and a thumbnail is a few hundred
// kilobytes at most.
TFetchLimits TSearchRun::TLimits::thumbnailDownload()
{
    TFetchLimits limits;
    limits.maxBodyBytes = 4 * 1024 * 1024;
    limits.connectTimeoutMs = 5000;
    limits.stallTimeoutMs = 5000;
    limits.deadlineMs = 10000;
    return limits;
}

TSearchRun::TSearchRun(TSearchHost &host, TSearchPage &page, TThumbnailFetcher &fetcher, TPictureList &pictures)
    : m_host(host), m_page(page), m_fetcher(fetcher), m_pictures(pictures)
{
}

TRunEnd TSearchRun::run(const TSiteProfile &site, const QString &keys, int max)
{
    m_max = max;
    m_outOfMemory = false;
    m_detectedPage.clear();
    m_pictureBytes = 0;
    for (const TPictureEntry &picture : m_pictures)
        m_pictureBytes += fnHeldBytes(picture.bitmap);
    TRunEnd end;
    // Without a site there is no page to ask for.
    if (!site.isSite()) {
        end.kind = TRunEnd::TKind::NoSite;
        return end;
    }
    m_web = site.transport() == TSiteTransport::Web;
    m_linksFailure.clear();
    m_pageCut = false;
    m_pageNumber = 0;
    m_givenUp.clear();
    m_readCancelled = false;
    m_leftPage = false;
    m_pageLoading = false;
    m_nextAddress.clear();
    m_preloaded.clear();
    m_seen.clear();
    m_repeatPages = 0;
    m_pageState.clear();
    if (site.data()) {
        for (const TSiteFilter &f : site.data()->filters)
            m_pageState.insert(QStringLiteral("filter.") + f.id, site.filterValue(f.id));
    }
    m_page.setLimits(limits.pageSeconds * 1000, limits.pageMemoryBytes);
    // Nothing the fetcher does outlives the run.
    const auto settled = qScopeGuard([this] { m_fetcher.finish(); });
    try {
        end = harvest(site, keys);
    } catch (const TCancelledError &) {
        // A read of a page's images that the stop request ended, before any of its pictures.
        end = TRunEnd();
        end.kind = TRunEnd::TKind::Stopped;
    } catch (const LumoraError &) {
        // A read the page's end broke off: the limit says why, not the read.
        const std::optional<TRunEnd> limited = pageLimited();
        if (!limited)
            throw;
        end = *limited;
    }
    end.linksFailure = m_linksFailure;
    end.pageCut = m_pageCut;
    end.givenUp = m_givenUp;
    return end;
}

bool TSearchRun::stopped() const
{
    return m_readCancelled || m_host.stopRequested();
}

TRunEnd TSearchRun::harvest(const TSiteProfile &site, const QString &keys)
{
    TSearchPage &browser = m_page;
    // A classic page's thumbnails are in its markup: they are read as soon as it is all
    // there, before the engine has laid it out and ended its load.
    std::optional<TSearchPage::TRead> atReady;
    if (!site.hasScript() && site.transport() == TSiteTransport::Classic) {
        atReady.emplace();
        atReady->maxItems = limits.pageItems;
        atReady->maxBytes = limits.pageBytes;
    }
    browser.imagesAtReady(atReady);
    browser.navigate(site.firstPage(keys));
    waitForPage();
    m_host.pagePhase(TPagePhase::Harvesting);
    if (!browser.hasDocument())
        return pageNotLoaded();
    int pageCounter = 1;
    const bool byScript = site.data()->nextByScript;
    // An address built from what the last page said cannot be known two pages ahead.
    const bool statePaged = site.data()->nextPage.contains(QLatin1String("{state."));
    bool loaded = true; // the document is a page just loaded, not one whose script asks again

    while (!full() && !stopped()) {
        ++m_pageNumber;
        TRunEnd end;
        const bool laterPage = pageCounter > 1;
        // A script may leave a mark of what its own requests met (a refusal, say).
        if (pageRecognised(site, end) || (loaded && !readTokens(site, end)) || !runScript(site, laterPage, end) ||
            (site.hasScript() && pageRecognised(site, end)))
            return end;
        loaded = false;
        // A page of nothing but pictures shown before moves on to the next one, a few times.
        const bool repeatsOnly = m_scripted && m_scripted->isEmpty() && m_scriptEntries > 0;
        m_repeatPages = repeatsOnly ? m_repeatPages + 1 : 0;
        if (repeatsOnly && (m_lastPage || m_repeatPages >= kMaxRepeatPages)) {
            end.kind = m_lastPage ? TRunEnd::TKind::AllShown : TRunEnd::TKind::OnlyRepeats;
            return end;
        }
        readImages();
        if (!m_scripted)
            browser.linksAhead(linksRead());
        // The next page loads while this one's thumbnails come (from its first picture on,
        // unless its script has given all of it) when it will surely be wanted.
        m_leftPage = false;
        m_pageLoading = false;
        m_wanted = wantedOnPage(site);
        m_nextAddress = !byScript && !m_lastPage && nextPageWanted(m_wanted)
                            ? site.nextPage(keys, pageCounter, m_pageState)
                            : QString();
        // A page whose script gave its results has given all it has already.
        if (m_scripted && !m_nextAddress.isEmpty())
            askForNextPage();
        const bool pageFlag = repeatsOnly || imagesPass(site, end);
        m_nextAddress.clear();
        if (m_leftPage)
            ++pageCounter;
        if (pageFlag && !m_scripted)
            linksPass(site);
        if (const std::optional<TRunEnd> limited = pageLimited()) {
            // Its end is why its links went unread.
            m_linksFailure.clear();
            return *limited;
        }
        if (!pageFlag)
            return stopped() || full() ? endOfLoop() : end;
        if (full() || stopped())
            return endOfLoop();
        if (m_lastPage) {
            end = TRunEnd();
            end.kind = TRunEnd::TKind::AllShown;
            return end;
        }
        // The script asks for the next page itself, on this document, with the page state.
        if (byScript) {
            ++pageCounter;
            continue;
        }
        // Asked for first: the window's own work for the page's end goes on while it loads.
        if (!m_leftPage) {
            browser.navigate(site.nextPage(keys, pageCounter, m_pageState));
            ++pageCounter;
            // When two more pages like the last would not reach the maximum, the one after
            // this loads beside it from now on.
            if (m_pageLoading && !statePaged && nextPageWanted(2 * m_wanted)) {
                m_preloaded = site.nextPage(keys, pageCounter);
                browser.preload(m_preloaded);
            }
        }
        m_host.pagePhase(TPagePhase::Loading);
        waitForPage();
        if (!browser.hasDocument())
            return pageNotLoaded();
        loaded = true;
        m_host.pagePhase(TPagePhase::Harvesting);
    }
    return endOfLoop();
}

// The session keys the profile reads from each page loaded; one found before stays when a
// later page has none.
bool TSearchRun::readTokens(const TSiteProfile &site, TRunEnd &end)
{
    if (site.data()->tokens.isEmpty())
        return true;
    TSearchPage::TRead read;
    read.deadline = QDeadlineTimer(limits.imagesReadMs);
    QString source;
    try {
        source = m_page
                     .script(QStringLiteral("var e = document.documentElement;\n"
                                            "return {source: e ? e.outerHTML.slice(0, 8388608) : ''};"),
                             read)
                     .toMap()
                     .value(QStringLiteral("source"))
                     .toString();
    } catch (const TCancelledError &) {
        throw;
    } catch (const std::exception &) {
        // As a page without any key.
    }
    for (const TSiteToken &token : site.data()->tokens) {
        if (const std::optional<QString> value = fnFindToken(source, token.patterns)) {
            m_pageState.insert(token.name, *value);
            continue;
        }
        if (m_pageState.contains(token.name))
            continue;
        if (token.required) {
            end = TRunEnd();
            end.kind = TRunEnd::TKind::TokenMissing;
            end.detail = token.name;
            end.site = site.caption();
            return false;
        }
        m_pageState.insert(token.name, token.fallback);
    }
    return true;
}

// A page the profile knows by its look ends the run; the window offers to show it.
bool TSearchRun::pageRecognised(const TSiteProfile &site, TRunEnd &end)
{
    if (!site.data() || site.data()->detectors.isEmpty())
        return false;
    TSearchPage &page = m_page;
    const QList<TSiteDetector> &detectors = site.data()->detectors;
    const QStringList selectors = fnDetectorSelectors(detectors);
    TSearchPage::TRead read;
    read.deadline = QDeadlineTimer(limits.imagesReadMs);
    const QList<bool> hits = selectors.isEmpty() ? QList<bool>() : page.selectors(selectors, read);
    // The engine of this Qt tells no response headers: header detectors see none.
    const QString address = page.address();
    const std::optional<TSiteDetector::TKind> kind = fnDetectPage(detectors, address, {}, hits);
    if (!kind)
        return false;
    end = TRunEnd();
    end.kind = TRunEnd::TKind::Detected;
    end.detected = TRunEnd::TDetected(int(*kind));
    m_detectedPage = QUrl(address);
    return true;
}

// One call per page; its answer replaces the page's images, the links pass and the filters.
bool TSearchRun::runScript(const TSiteProfile &site, bool laterPage, TRunEnd &end)
{
    m_scripted.reset();
    m_scriptEntries = 0;
    m_lastPage = false;
    if (!site.hasScript())
        return true;
    QString problem;
    TScriptAnswer answer;
    TSearchPage::TRead read;
    read.deadline = QDeadlineTimer(limits.imagesReadMs);
    // The script sees the page state as `state`: keys, what earlier pages said, filters.
    QJsonObject state;
    for (auto it = m_pageState.cbegin(); it != m_pageState.cend(); ++it)
        state.insert(it.key(), it.value());
    const QString body = QStringLiteral("var state = ") +
                         QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact)) +
                         QStringLiteral(";\n") + site.data()->script;
    try {
        answer = fnCheckScriptAnswer(m_page.script(body, read), problem);
    } catch (const TCancelledError &) {
        throw;
    } catch (const std::exception &e) {
        problem = QString::fromUtf8(e.what());
    }
    if (answer.error != TScriptAnswer::TError::None) {
        end = TRunEnd();
        end.site = site.caption();
        end.detail = answer.detail;
        end.status = answer.status;
        switch (answer.error) {
        case TScriptAnswer::TError::None:
        case TScriptAnswer::TError::Structure:
            end.kind = TRunEnd::TKind::NotRecognised;
            break;
        case TScriptAnswer::TError::Token:
            end.kind = TRunEnd::TKind::TokenMissing;
            break;
        case TScriptAnswer::TError::Refused:
            if (fnRefusalIsThrottling(answer.status, laterPage)) {
                end.kind = TRunEnd::TKind::Detected;
                end.detected = TRunEnd::TDetected::RateLimited;
            } else {
                end.kind = TRunEnd::TKind::Refused;
            }
            break;
        }
        return false;
    }
    if (answer.results.isEmpty() && !problem.isEmpty()) {
        end = TRunEnd();
        end.kind = TRunEnd::TKind::ScriptFailed;
        end.reason = problem;
        return false;
    }
    for (auto it = answer.state.cbegin(); it != answer.state.cend(); ++it)
        m_pageState.insert(it.key(), it.value());
    m_lastPage = answer.last;
    m_scriptEntries = answer.entries;
    // A result shown before, here or on an earlier page, is left out and not counted.
    QList<TScriptResult> results;
    for (TScriptResult &r : answer.results) {
        const QString key = fnResultKey(r);
        if (m_seen.contains(key))
            continue;
        m_seen.insert(key);
        // The thumbnails of a service that moved go where its host entries say.
        r.thumbnail = site.moved(r.thumbnail);
        results += std::move(r);
    }
    m_scripted = std::move(results);
    return true;
}

bool TSearchRun::passes(const TSiteProfile &site, const QByteArray &address) const
{
    return m_scripted || site.isThumbnail(address);
}

bool TSearchRun::full() const
{
    return int(m_pictures.size()) >= m_max || m_outOfMemory;
}

TRunEnd TSearchRun::endOfLoop() const
{
    TRunEnd end;
    end.kind = full() ? TRunEnd::TKind::Maximum : TRunEnd::TKind::Stopped;
    return end;
}

std::optional<TRunEnd> TSearchRun::pageLimited() const
{
    TRunEnd end;
    switch (m_page.limit()) {
    case TSearchPage::TLimit::None:
        return std::nullopt;
    case TSearchPage::TLimit::LoadTime:
        end.kind = TRunEnd::TKind::PageTimedOut;
        end.limit = limits.pageSeconds;
        break;
    case TSearchPage::TLimit::Memory:
        end.kind = TRunEnd::TKind::PageTooLarge;
        end.limit = limits.pageMemoryBytes / (1024 * 1024);
        break;
    }
    return end;
}

TRunEnd TSearchRun::pageNotLoaded() const
{
    if (const std::optional<TRunEnd> limited = pageLimited(); limited && !stopped())
        return *limited;
    TRunEnd end;
    end.kind = stopped() ? TRunEnd::TKind::Stopped : TRunEnd::TKind::PageNotLoaded;
    if (end.kind == TRunEnd::TKind::PageNotLoaded)
        end.reason = m_page.loadError();
    return end;
}

void TSearchRun::waitForPage()
{
    while (m_page.readyState() < 4 && !m_page.hasDocument()) {
        m_host.waitTurn();
        if (stopped())
            break;
    }
}

void TSearchRun::keepAlive()
{
    const qint64 now = m_step.elapsed();
    if (now >= kIdleAfterMs && now - m_lastPump >= kIdleEveryMs) {
        m_lastPump = now;
        m_host.pump();
    }
}

namespace
{

// The address's authority as written, in lower case: the host and port its requests go to.
// An address without one (data:) counts by its scheme; its payload is never looked through.
QByteArray fnHostOf(const QByteArray &address)
{
    const qsizetype colon = address.left(32).indexOf(':');
    if (colon < 0 || !address.mid(colon, 3).startsWith("://"))
        return address.left(std::max<qsizetype>(colon, 0)).toLower();
    const qsizetype from = colon + 3;
    qsizetype to = from;
    while (to < address.size() && address[to] != '/' && address[to] != '?' && address[to] != '#')
        ++to;
    return address.mid(from, to - from).toLower();
}

TSearchPage::TRead fnPageRead(const TSearchRun::TLimits &limits, int ms)
{
    TSearchPage::TRead read;
    read.deadline = QDeadlineTimer(ms);
    read.maxItems = limits.pageItems;
    read.maxBytes = limits.pageBytes;
    return read;
}

} // namespace

void TSearchRun::refreshImages()
{
    TSearchPage &browser = m_page;
    if (m_scripted || m_imagesReread || browser.changes() == m_imagesAt)
        return;
    // A page that changes all the time is read twice a pass, not once an image.
    m_imagesReread = true;
    m_imagesAt = browser.changes();
    try {
        TSearchPage::TItems images = browser.images(fnPageRead(limits, limits.imagesReadMs));
        m_pageCut = m_pageCut || images.cut;
        m_images = std::move(images.items);
    } catch (const TCancelledError &) {
        // The pictures so far stay and get their sources.
        m_readCancelled = true;
    } catch (const std::exception &) {
        // What was read stays the page's images for this pass.
    }
}

void TSearchRun::readImages()
{
    TSearchPage &browser = m_page;
    m_imagesAt = browser.changes();
    m_imagesReread = false;
    // The thumbnails name the page they are on, whatever loads meanwhile.
    m_pageAddress = browser.address().toUtf8();
    if (m_scripted) {
        m_images.clear();
        for (const TScriptResult &r : std::as_const(*m_scripted))
            m_images += r.thumbnail;
    } else {
        TSearchPage::TItems images = browser.images(fnPageRead(limits, limits.imagesReadMs));
        m_pageCut = m_pageCut || images.cut;
        m_images = std::move(images.items);
    }
}

TSearchPage::TRead TSearchRun::linksRead() const
{
    TSearchPage::TRead read = fnPageRead(limits, limits.linksPassMs);
    read.graceAfterStopMs = limits.graceAfterStopMs;
    return read;
}

// The next page will surely be wanted when this one cannot reach the maximum alone. With one
// connection everything stays one request after another.
// A page read by its collections stays until its pass ends, since its own scripts may still
// change them: the next one loads out of sight. A page whose script gave its results has
// given all it has, and the next one takes its place at once, in the same tab, as the
// site's own scripts may keep what they need for it there.
void TSearchRun::askForNextPage()
{
    if (m_scripted) {
        m_page.navigate(m_nextAddress);
        m_leftPage = true;
    } else if (m_nextAddress != m_preloaded) {
        m_page.preload(m_nextAddress);
        m_preloaded = m_nextAddress;
    }
    m_pageLoading = true;
    m_nextAddress.clear();
}

bool TSearchRun::nextPageWanted(int wanted) const
{
    if (limits.connections <= 1 || stopped() || full() || wanted <= 0 || int(m_pictures.size()) + wanted >= m_max)
        return false;
    // Nor when pictures like those so far would fill their memory first.
    const qint64 each = m_pictures.empty() ? 0 : m_pictureBytes / qint64(m_pictures.size());
    return m_pictureBytes + wanted * each <= limits.pictureBytes;
}

int TSearchRun::wantedOnPage(const TSiteProfile &site) const
{
    return int(std::count_if(m_images.cbegin(), m_images.cend(),
                             [&](const QByteArray &address) { return passes(site, address); }));
}

bool TSearchRun::imagesPass(const TSiteProfile &site, TRunEnd &end)
{
    bool pageFlag = false;
    const int imageCount = int(m_images.size());
    m_fetcher.decodeAs(fnFormats(site), limits.jpeg);
    end.kind = TRunEnd::TKind::NoPictures;
    end.images = imageCount;
    m_step.start();
    m_lastPump = 0;
    // A failure, a stop, the maximum or an error ends what is under way for the page.
    const auto dropped = qScopeGuard([this] { dropAhead(); });
    m_imageCount = imageCount;
    m_lookAt = 0;
    // Each pass has places of its own, whatever the fetcher still holds of the last one.
    m_passPlace += qint64(std::max(imageCount, 0)) + 1;
    int onPage = 0; // thumbnails of the page met so far
    for (int n = 0; n < imageCount; ++n) {
        keepAlive();
        refreshImages();
        if (stopped() || n >= m_images.size())
            break;
        const QByteArray address = m_images[n];
        // What was asked for ahead counts only while the page still shows it there.
        while (!m_ahead.empty() &&
               (m_ahead.front().index < n || (m_ahead.front().index == n && m_ahead.front().address != address))) {
            if (m_ahead.front().lastAttempt)
                m_fetcher.cancel(*m_ahead.front().lastAttempt);
            m_ahead.pop_front();
        }
        m_lookAt = std::max(m_lookAt, n + 1);
        if (!passes(site, address))
            continue;
        if (m_ahead.empty() || m_ahead.front().index != n) {
            m_ahead.emplace_front();
            m_ahead.front().index = n;
            m_ahead.front().address = address;
            m_ahead.front().host = fnHostOf(address);
        }

        ++onPage;
        std::optional<QByteArray> data = download(m_ahead.front(), site);
        if (!data && m_ahead.front().failed && !stopped()) {
            const TRunEnd &failure = m_ahead.front().failure;
            TRunEnd::TGivenUp given;
            given.page = m_pageNumber;
            given.onPage = onPage;
            given.address = address;
            given.attempts = failure.attempts;
            given.failure = failure.failure;
            given.status = failure.status;
            given.redirect = failure.redirect;
            given.reason = failure.reason;
            // A script gives each result its own source: the run goes on with the next one.
            // The classic rule pairs sources by count, so the rest of the page goes with it.
            given.restOfPage = !m_scripted;
            if (m_scripted) {
                if (m_ahead.front().lastAttempt)
                    m_fetcher.cancel(*m_ahead.front().lastAttempt);
                m_ahead.pop_front();
                m_givenUp.append(given);
                continue;
            }
            // Told as the run's end when the page gave no picture, beside it otherwise.
            if (pageFlag) {
                m_givenUp.append(given);
            } else {
                TRunEnd failed = failure;
                failed.kind = TRunEnd::TKind::ThumbnailFailed;
                failed.address = address;
                failed.page = given.page;
                failed.onPage = given.onPage;
                end = failed;
            }
            return pageFlag;
        }
        if (!data)
            return pageFlag; // a stop
        std::optional<QImage> decoded = std::move(m_ahead.front().picture);
        std::optional<TPictureLook> look = std::move(m_ahead.front().look);
        const std::exception_ptr decodeError = m_ahead.front().decodeError;
        m_ahead.pop_front();
        if (decodeError)
            std::rethrow_exception(decodeError);

        TPictureEntry entry;
        entry.bitmap = decoded ? std::move(*decoded) : fnDecodeScreenPicture(*data, fnFormats(site), limits.jpeg);
        entry.look = decoded ? std::move(look) : std::nullopt;
        // A data: thumbnail's payload is the picture itself: only its kind is kept.
        entry.thumbnail = address.left(5).toLower() == "data:" ? address.left(address.indexOf(',') + 1) : address;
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
        if (m_scripted)
            entry.title = m_scripted->at(n).title;
        entry.moreSources = m_scripted ? m_scripted->at(n).sources : QList<TPictureSource>();
        entry.page = m_scripted && !m_scripted->at(n).page.isEmpty() ? m_scripted->at(n).page : m_pageAddress;
        m_pictures.push_back(std::move(entry));
        // A script pairs each picture with its source itself.
        if (m_scripted)
            m_pictures.addSource(m_scripted->at(n).source);
        pageFlag = true;
        m_host.pictureAdded();
        m_lastPump = m_step.elapsed();
        if (full() || stopped())
            break;
        if (!m_nextAddress.isEmpty() && nextPageWanted(m_wanted - 1))
            askForNextPage();
        m_nextAddress.clear();
    }
    // A script's page whose every thumbnail failed: its results were found, none could be shown.
    if (!pageFlag && !stopped() && !m_givenUp.isEmpty() && m_givenUp.last().page == m_pageNumber) {
        const int failed = int(std::count_if(m_givenUp.cbegin(), m_givenUp.cend(),
                                             [this](const TRunEnd::TGivenUp &g) { return g.page == m_pageNumber; }));
        const TRunEnd::TGivenUp last = m_givenUp.takeLast();
        m_givenUp.erase(std::remove_if(m_givenUp.begin(), m_givenUp.end(),
                                       [this](const TRunEnd::TGivenUp &g) { return g.page == m_pageNumber; }),
                        m_givenUp.end());
        end = TRunEnd();
        end.kind = TRunEnd::TKind::NoThumbnails;
        end.images = failed;
        end.address = last.address;
        end.attempts = last.attempts;
        end.failure = last.failure;
        end.status = last.status;
        end.reason = last.reason;
        end.page = last.page;
        end.onPage = last.onPage;
    }
    return pageFlag;
}

void TSearchRun::dropAhead()
{
    for (const TThumbnail &t : m_ahead) {
        if (t.lastAttempt)
            m_fetcher.cancel(*t.lastAttempt);
    }
    m_ahead.clear();
}

int TSearchRun::hostConnections() const
{
    return std::clamp(limits.connections, 1, kMaxConnections);
}

int TSearchRun::aheadOn(const QByteArray &host) const
{
    return int(std::count_if(m_ahead.begin(), m_ahead.end(), [&](const TThumbnail &t) { return t.host == host; }));
}

// Later thumbnails of the page are asked for while there is room: at most `connections`
// of one host together with the one whose turn it is, and never more than the pictures
// still wanted. A thumbnail whose host has no room waits, and the ones after it with it,
// so that they go out in page order. With more than one connection the fetcher keeps that
// rule itself (it sees a thumbnail come before this thread does), and the run asks for as
// many again of each host, for the fetcher to send while this thread is busy; what came
// waits here for its turn, twice `connections` of a host at most.
bool TSearchRun::lookAhead(const TSiteProfile &site)
{
    bool started = false;
    const int wanted = m_max - int(m_pictures.size());
    const int perHost = hostConnections() > 1 ? 2 * hostConnections() : 1;
    const int room = std::min(kMaxInFlight, wanted);
    const int known = std::min(m_imageCount, int(m_images.size()));
    while (int(m_ahead.size()) < room && m_lookAt < known) {
        const QByteArray &address = m_images[m_lookAt];
        if (passes(site, address)) {
            QByteArray host = fnHostOf(address);
            if (aheadOn(host) >= perHost)
                break;
            TThumbnail &t = m_ahead.emplace_back();
            t.index = m_lookAt;
            t.address = address;
            t.host = std::move(host);
            attempt(t);
            started = true;
        }
        ++m_lookAt;
    }
    return started;
}

// A fresh body per attempt: the decoder expects one whole response body. The attempts
// share the thumbnail's time for time-outs, so a dead or dripping host costs that time at
// most; an answer (an error status) or a refused connection costs only an attempt.
void TSearchRun::attempt(TThumbnail &t)
{
    const qint64 left = limits.thumbnailMs - t.timedOutMs;
    if (t.failure.attempts >= kDownloadAttempts || (t.failure.attempts > 0 && left <= 0)) {
        t.failed = true;
        return;
    }
    TFetchLimits each = limits.download;
    each.deadlineMs = int(each.deadlineMs > 0 ? std::min<qint64>(each.deadlineMs, left) : left);
    each.connectTimeoutMs = int(each.connectTimeoutMs > 0 ? std::min<qint64>(each.connectTimeoutMs, left) : left);
    each.referer = m_pageAddress;
    each.web = m_web;
    if (hostConnections() > 1) {
        each.window = hostConnections();
        each.place = m_passPlace + t.index;
        each.host = t.host;
    }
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
    t.transfer = m_fetcher.start(t.address, each);
    t.lastAttempt = t.transfer;
}

void TSearchRun::arrived(TThumbnailFetcher::TEnd &end)
{
    const auto t = std::find_if(m_ahead.begin(), m_ahead.end(),
                                [&](const TThumbnail &a) { return a.transfer && *a.transfer == end.id; });
    if (t == m_ahead.end())
        return;
    t->transfer.reset();
    if (!end.failed) {
        t->body = std::move(end.body);
        t->picture = std::move(end.picture);
        t->decodeError = end.decodeError;
        t->look = std::move(end.look);
        return;
    }
    if (end.failure == TRunEnd::TFailure::TimeOut)
        t->timedOutMs += std::max<qint64>(end.activeMs, 1);
    t->failure.failure = end.failure;
    t->failure.status = end.status;
    t->failure.redirect = end.redirect;
    t->failure.reason = end.reason;
    // A stop asked for meanwhile makes no further attempt, nor does a refused redirect: the
    // next would meet the same rule.
    if (stopped() || end.failure == TRunEnd::TFailure::Redirect)
        t->failed = true;
    else
        attempt(*t);
}

// While the thumbnail is awaited the window is kept alive as in every long step; a stop
// ends the wait at once (the images pass then drops what is under way).
std::optional<QByteArray> TSearchRun::download(TThumbnail &thumbnail, const TSiteProfile &site)
{
    TThumbnailFetcher &http = m_fetcher;
    if (!thumbnail.transfer && !thumbnail.body && !thumbnail.failed)
        attempt(thumbnail);
    for (;;) {
        if (thumbnail.failed || stopped())
            return std::nullopt;
        // What was asked for ahead goes out now, not only after this picture has been shown.
        if (lookAhead(site)) {
            for (TThumbnailFetcher::TEnd &end : http.poll(0))
                arrived(end);
        }
        if (thumbnail.body)
            return std::move(thumbnail.body);
        const qint64 now = m_step.elapsed();
        const qint64 pumpAt = std::max<qint64>(kIdleAfterMs, m_lastPump + kIdleEveryMs);
        const int wait = int(std::clamp<qint64>(pumpAt - now, 1, kIdleEveryMs));
        // A page loading meanwhile needs this thread's event loop, and so do the other
        // searches of a run that waits on a stack of its own.
        const bool inLoop = m_pageLoading || TLoopJob::current();
        for (TThumbnailFetcher::TEnd &end : inLoop ? http.pollInEventLoop(wait) : http.poll(wait))
            arrived(end);
        keepAlive();
    }
}

// One read of the page's links with one deadline for the pass. A stop does not end it: the
// pictures shown keep their sources, found within a short grace.
void TSearchRun::linksPass(const TSiteProfile &site)
{
    QList<QByteArray> links;
    try {
        TSearchPage::TItems items = m_page.links(linksRead());
        m_pageCut = m_pageCut || items.cut;
        links = std::move(items.items);
    } catch (const std::exception &e) {
        m_linksFailure = QString::fromUtf8(e.what());
        return;
    }
    m_step.start();
    m_lastPump = 0;
    for (const QByteArray &link : std::as_const(links)) {
        keepAlive();
        QByteArray decoded;
        try {
            decoded = fnDecodeHex(link);
        } catch (const std::exception &) {
            continue;
        }
        const std::optional<QByteArray> source = site.source(decoded, m_pictures.sourced());
        if (!source)
            continue;
        m_pictures.addSource(*source);
        if (m_pictures.allSourced())
            break;
    }
}
