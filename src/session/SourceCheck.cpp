/*
 * Finds out, for each picture, which of its candidate addresses really gives an image, by fetching
 * the first bytes of one candidate after another until one passes or none is left. add() queues a
 * picture, and the timer's ticks or a caller's poll() start requests, collect the ended ones and
 * move each picture to its next candidate. Outcomes are kept by address, so pictures that share
 * one share its request. Events are gathered while the state changes and sent out as signals
 * afterwards, because a handler may call back into the check.
 */
#include "session/SourceCheck.h"

#include "core/SourceAddress.h"
#include "session/SourceDownloads.h"

#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <QUrl>
#include <algorithm>

namespace
{

// The key for a host's turns and pace. The port is written out even when the address leaves it
// out, so an https address without a port and the same host with :443 count as one host.
QByteArray fnHostOf(const QByteArray &url)
{
    const QUrl u = QUrl::fromEncoded(url, QUrl::TolerantMode);
    return u.scheme().toLower().toUtf8() + "://" + u.host().toLower().toUtf8() + ':' +
           QByteArray::number(u.port(u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80));
}

} // namespace

// Lists the addresses in the order they are to be tried: the entry's own source, its copies, the
// caller's others, the group's other sources, the thumbnail last. Duplicates are found by normal
// address, tracking parameters aside, and the first spelling met is the one kept.
TSourceCandidates fnPictureCandidates(const TPictureEntry &entry, const TSourceCandidates &others)
{
    static const QList<QByteArray> tracking = fnCommonTrackingParameters();
    TSourceCandidates all;
    QSet<QByteArray> seen;
    // The thumbnail is the last resort even where a result names it among its sources.
    if (!entry.thumbnail.isEmpty())
        seen.insert(fnNormalSourceAddress(entry.thumbnail, tracking));
    const auto take = [&](const TSourceCandidate &c) {
        const QByteArray key = fnNormalSourceAddress(c.url, tracking);
        if (c.url.isEmpty() || seen.contains(key))
            return;
        seen.insert(key);
        all.append(c);
    };
    if (entry.source)
        take({*entry.source, entry.sourceSize, false});
    for (const TPictureSource &copy : entry.moreSources)
        take({copy.url, copy.size, false});
    for (const TSourceCandidate &c : others)
        take({c.url, c.announced, false});
    // A group's other sources, as the services gave them and with the sizes they announced.
    for (qsizetype k = 0; k < entry.otherSources.size(); ++k)
        take({entry.otherSources[k], entry.sourceSizes.value(k + 1), false});
    if (!entry.thumbnail.isEmpty())
        all.append({entry.thumbnail, {}, true});
    return all;
}

QList<QByteArray> fnPictureSourceAddresses(const TPictureEntry &entry)
{
    QList<QByteArray> urls;
    for (const TSourceCandidate &c : fnPictureCandidates(entry)) {
        if (!c.thumbnail)
            urls.append(c.url);
    }
    return urls;
}

QString fnSourceCheckFailure(const THttpError &error, bool *mayRecover)
{
    const int status = error.status();
    const THttpFailure failure = error.failure();
    // Failures that another try may get past: time-outs, connection or transfer breaks, and
    // statuses 408, 429 and 500 upwards. A 404 or a refused redirect gives false.
    if (mayRecover)
        *mayRecover = failure == THttpFailure::TimeOut || failure == THttpFailure::Connect ||
                      failure == THttpFailure::Transfer ||
                      (failure == THttpFailure::Status && (status == 408 || status == 429 || status >= 500));
    if (failure == THttpFailure::Redirect) {
        switch (error.redirect()) {
        case TRedirectRefusal::OtherSite:
            return QStringLiteral("переадресация на другой сайт");
        case TRedirectRefusal::TooMany:
            return QStringLiteral("слишком много переадресаций");
        case TRedirectRefusal::NotHttp:
        case TRedirectRefusal::Insecure:
        case TRedirectRefusal::None:
            return QStringLiteral("переадресация не принята");
        }
    }
    // A 3xx that arrives as a plain status, such as 304, gets the same wording as a refused
    // redirect.
    if (failure == THttpFailure::Status && status >= 300 && status <= 399)
        return QStringLiteral("переадресация не принята");
    return fnFailureReason(error);
}

TSourceCheck::TSourceCheck(const THttpLimits &limits, QObject *parent) : TSourceCheck(limits, TOptions(), parent) {}

TSourceCheck::TSourceCheck(const THttpLimits &limits, const TOptions &options, QObject *parent)
    : QObject(parent), m_limits(limits), m_options(options)
{
    m_limits.firstBytes = options.firstBytes;
    // The shorter deadline wins, and an unset one (0 or less) gives way to the other: limits of 0
    // with an option of 8000 give 8000, limits of 5000 stay 5000.
    if (options.deadlineMs > 0 && (m_limits.deadlineMs <= 0 || m_limits.deadlineMs > options.deadlineMs))
        m_limits.deadlineMs = options.deadlineMs;
    m_timer.setInterval(options.tickMs);
    connect(&m_timer, &QTimer::timeout, this, &TSourceCheck::tick);
}

TSourceCheck::~TSourceCheck() = default;

// Sends nothing itself; the timer does that. Addresses already checked are answered here, so
// signals about the new index can come before the caller has received it. A picture without
// candidates is done at once.
int TSourceCheck::add(const TSourceCandidates &candidates)
{
    TPicture p;
    p.candidates = candidates;
    p.results.resize(candidates.size());
    const int index = int(m_pictures.size());
    m_pictures.push_back(std::move(p));
    std::vector<TEvent> events;
    advance(index, events);
    if (!m_timer.isActive() && !idle())
        m_timer.start();
    emitAll(events);
    return index;
}

void TSourceCheck::cancel()
{
    // Tells an emitAll() further up the stack that its events speak of pictures now gone; indexes
    // start from 0 again after this. m_hostStarted is left alone, so the pace towards each host
    // holds across a cancel.
    ++m_generation;
    for (const auto &[id, request] : m_underWay)
        m_http.cancel(id);
    m_underWay.clear();
    m_hostUnderWay.clear();
    m_pictures.clear();
    m_known.clear();
    m_waiting = 0;
    m_firstWaiting = 0;
    m_mostPerHost = 0;
    m_timer.stop();
}

void TSourceCheck::setCookies(const QList<QNetworkCookie> &cookies)
{
    m_http.setCookies(cookies);
}

void TSourceCheck::setHeld(bool held)
{
    // Holding stops new requests, while poll() still collects those under way.
    m_held = held;
    if (!held && !idle() && !m_timer.isActive())
        m_timer.start();
}

// Gives the picture's next candidate its outcome from a check already made, or leaves it
// waiting for a request; a picture whose candidates have all been tried is done.
void TSourceCheck::advance(int index, std::vector<TEvent> &events)
{
    TPicture &p = m_pictures[size_t(index)];
    // Takes known outcomes one after another: with the first candidate known dead and the second
    // known good, both are recorded and the picture is done without a request.
    while (!p.done) {
        if (fnChosenSource(p.results) >= 0 || p.next >= p.candidates.size()) {
            p.done = true;
            events.push_back({index, -1});
            return;
        }
        const auto known = m_known.find(p.candidates[p.next].url);
        if (known == m_known.end())
            break;
        p.results[p.next] = known->second;
        events.push_back({index, p.next});
        ++p.next;
    }
    // Counts the picture as waiting and pulls the start of the scan back to it, or sendWaiting()
    // could begin beyond it and never reach it.
    if (!p.done) {
        ++m_waiting;
        m_firstWaiting = std::min(m_firstWaiting, size_t(index));
    }
}

void TSourceCheck::finish(TPicture &p, int index, TSourceCheckResult result, std::vector<TEvent> &events)
{
    // Failures are remembered too, so a dead address is not asked again for another picture. The
    // copy has to be made before the result is moved away.
    m_known[p.candidates[p.next].url] = result;
    p.results[p.next] = std::move(result);
    events.push_back({index, p.next});
    ++p.next;
    // Cleared before advance(), since sendWaiting() passes over busy pictures.
    p.busy = false;
    advance(index, events);
}

// In the order the pictures came, as far as the hosts' turns and pace allow.
void TSourceCheck::sendWaiting(std::vector<TEvent> &events)
{
    if (m_held)
        return;
    // Set once a picture has to be left waiting. From then on m_firstWaiting stays at that
    // picture: with 0 done, 1 held by its host's pace and 2 sent, the next scan starts at 1.
    bool gapSeen = false;
    for (size_t i = m_firstWaiting; i < m_pictures.size() && m_waiting > 0; ++i) {
        if (int(m_underWay.size()) >= m_options.transfers)
            return;
        TPicture &p = m_pictures[i];
        if (p.done || p.busy) {
            if (!gapSeen)
                m_firstWaiting = i + 1;
            continue;
        }
        const QByteArray &url = p.candidates[p.next].url;
        // Another picture's check of the same address may have ended meanwhile.
        if (m_known.count(url)) {
            // advance() counts the picture again if it still waits, so it is taken off first to
            // keep m_waiting right.
            --m_waiting;
            advance(int(i), events); // takes what is known; waits again for the rest
            if (!p.done)
                --i; // its next candidate, at once
            continue;
        }
        const QByteArray host = fnHostOf(url);
        int &hostUnderWay = m_hostUnderWay[host];
        QElapsedTimer &started = m_hostStarted[host];
        // A busy picture's next is not moved until its request ends, so it names the address being
        // fetched. A second picture with that address waits for the outcome.
        const bool inFlight = std::any_of(m_underWay.begin(), m_underWay.end(), [&](const auto &r) {
            const TPicture &other = m_pictures[size_t(r.second.picture)];
            return other.candidates[other.next].url == url;
        });
        // The pace runs from the start of the host's last request, not its end: with paceMs at
        // 300, a request started 120 ms ago holds the next one back. A host not asked before has
        // an invalid timer and goes at once.
        if (hostUnderWay >= m_options.perHost || inFlight ||
            (started.isValid() && started.elapsed() < m_options.paceMs)) {
            if (!gapSeen)
                m_firstWaiting = i;
            gapSeen = true;
            continue;
        }
        if (!gapSeen)
            m_firstWaiting = i + 1;
        const THttpClient::TTransferId id = m_http.start(url, m_limits);
        m_underWay[id] = TRequest{int(i), host};
        ++hostUnderWay;
        m_mostPerHost = std::max(m_mostPerHost, hostUnderWay);
        started.start();
        p.busy = true;
        --m_waiting;
    }
}

void TSourceCheck::poll(int waitMs)
{
    // A call made while another poll is at work returns without doing anything.
    if (m_polling)
        return;
    m_polling = true;
    std::vector<TEvent> events;
    {
        // Ends with this block, before the signals go out, so a handler may itself call poll().
        const auto done = qScopeGuard([this] { m_polling = false; });
        sendWaiting(events);
        if (!m_underWay.empty()) {
            for (THttpClient::TTransferEnd &end : m_http.poll(waitMs)) {
                const auto found = m_underWay.find(end.id);
                // An end whose id is no longer listed here, such as a cancelled one's, is dropped.
                if (found == m_underWay.end())
                    continue;
                const TRequest request = found->second;
                m_underWay.erase(found);
                --m_hostUnderWay[request.host];
                TPicture &p = m_pictures[size_t(request.picture)];
                TSourceCheckResult result;
                if (end.error) {
                    result.state = TSourceState::Dead;
                    result.reason = fnSourceCheckFailure(*end.error, &result.mayRecover);
                    result.address = end.address;
                } else {
                    result = fnJudgeSourceHead(p.candidates[p.next], end.body, end.contentRange, end.contentLength,
                                               end.redirects > 0);
                    result.address = end.address;
                }
                finish(p, request.picture, std::move(result), events);
            }
            // The ended requests have freed places and may have left pictures waiting with their
            // next candidate, so those go out now and not at the next tick.
            sendWaiting(events);
        } else if (waitMs > 0 && events.empty() && m_waiting > 0) {
            // Every waiting one waits for its host's pace (or the hold): a caller that polls
            // in a loop should not spin meanwhile.
            QThread::msleep(ulong(std::min(waitMs, std::max(1, m_options.tickMs))));
        }
    }
    if (idle())
        m_timer.stop();
    emitAll(events);
}

void TSourceCheck::emitAll(const std::vector<TEvent> &events)
{
    // A handler may call cancel(), which changes the generation; the remaining events are then
    // dropped, as their indexes no longer hold.
    const quint64 generation = m_generation;
    for (const TEvent &e : events) {
        if (m_generation != generation)
            return;
        if (e.candidate >= 0)
            emit sourceChecked(e.picture, e.candidate);
        else
            emit pictureChecked(e.picture);
    }
    // Needs at least one event, so a tick that changed nothing does not announce the end. A
    // handler that queued more work leaves the check busy, and the announcement waits.
    if (m_generation == generation && !events.empty() && idle())
        emit finished();
}

void TSourceCheck::tick()
{
    // Zero keeps the sleep in poll() out of the event loop's thread.
    poll(0);
}
