/*
 * Connects the search to the browser and to the network. TBrowserPage passes calls to a web
 * browser, translating read limits, results and limit codes. TThreadedThumbnailFetcher spreads its
 * work over threads: the caller queues commands, one worker runs the transfers, and a pool decodes
 * the bodies, whose ends poll() hands back. One lock guards what the threads exchange, and the set
 * of live ids decides whether an end is still wanted. A run lasts from the first start() to
 * finish(), which borrows the window's cookies at one end and returns them at the other.
 */
#include "app/SearchAdapters.h"

#include "platform/io/LoopWait.h"

#include "platform/io/HttpClient.h"
#include "platform/io/PictureImage.h"
#include "platform/io/PictureLookImage.h"
#include "platform/ui/WebBrowser.h"
#include "search/FetchWindow.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QNetworkCookie>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace
{

TWebBrowser::TRead fnBrowserRead(const TSearchPage::TRead &read)
{
    TWebBrowser::TRead r;
    r.deadline = read.deadline;
    r.graceAfterCancelMs = read.graceAfterStopMs;
    r.maxItems = read.maxItems;
    r.maxBytes = read.maxBytes;
    return r;
}

TSearchPage::TItems fnPageItems(TWebBrowser::TItems items)
{
    return {std::move(items.items), items.cut};
}

// The switch has no default, so a compiler that checks enumerations can point out a failure added
// later; the three that end in break are reported as Other.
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
    case THttpFailure::Redirect:
        return TRunEnd::TFailure::Redirect;
    case THttpFailure::Write:
    case THttpFailure::Busy:
    case THttpFailure::Cancelled:
        break;
    }
    return TRunEnd::TFailure::Other;
}

} // namespace

void TBrowserPage::navigate(const QString &url)
{
    m_browser.navigate(url);
}
void TBrowserPage::preload(const QString &url)
{
    m_browser.preload(url);
}
int TBrowserPage::readyState() const
{
    return m_browser.readyState();
}
void TBrowserPage::imagesAtReady(const std::optional<TRead> &read)
{
    // An absent read stays absent on its way to the browser instead of becoming one with default
    // limits.
    m_browser.readImagesAtReady(read ? std::optional(fnBrowserRead(*read)) : std::nullopt);
}
bool TBrowserPage::hasDocument() const
{
    return m_browser.hasDocument();
}
QString TBrowserPage::loadError() const
{
    return m_browser.loadError();
}
TSearchPage::TItems TBrowserPage::images(const TRead &read)
{
    return fnPageItems(m_browser.readImages(fnBrowserRead(read)));
}
TSearchPage::TItems TBrowserPage::links(const TRead &read)
{
    return fnPageItems(m_browser.readLinks(fnBrowserRead(read)));
}
void TBrowserPage::linksAhead(const TRead &read)
{
    m_browser.readLinksAhead(fnBrowserRead(read));
}
quint64 TBrowserPage::changes() const
{
    return m_browser.changes();
}
void TBrowserPage::stop()
{
    m_browser.endPage();
}
QString TBrowserPage::address() const
{
    // Fully encoded, so letters outside ASCII come as percent sequences.
    return m_browser.url().toString(QUrl::FullyEncoded);
}
QList<bool> TBrowserPage::selectors(const QStringList &selectors, const TRead &read)
{
    return m_browser.matchSelectors(selectors, fnBrowserRead(read));
}
QVariant TBrowserPage::script(const QString &body, const TRead &read)
{
    return m_browser.runPageScript(body, fnBrowserRead(read));
}
void TBrowserPage::setLimits(int loadMs, qint64 memoryBytes)
{
    m_browser.setPageLimits(loadMs, memoryBytes);
}
TSearchPage::TLimit TBrowserPage::limit() const
{
    switch (m_browser.pageLimit()) {
    case TWebBrowser::TPageLimit::None:
        break;
    case TWebBrowser::TPageLimit::LoadTime:
        return TLimit::LoadTime;
    case TWebBrowser::TPageLimit::Memory:
        return TLimit::Memory;
    }
    return TLimit::None;
}

// The caller's thread, the worker and the decoders share this. Apart from the two atomics, what
// they exchange is touched under the lock; the client's transfers and cookies belong to the
// worker, and other threads only call its wake().
struct TThreadedThumbnailFetcher::Impl {
    // One type for every kind of order, each using some of the fields: Cancel needs the id alone,
    // SetCookies the cookies and their limits. A window of 0 means the address goes out without
    // waiting its turn.
    struct TCommand {
        enum class TKind { Start, Cancel, CancelAll, SetCookies, AddCookie, Export } kind = TKind::Start;
        TId id = 0;
        QByteArray address;
        THttpLimits limits;
        int window = 0;
        qint64 place = 0;
        QByteArray host;
        TPictureFormats formats;
        TJpegLimits jpeg;
        QList<QNetworkCookie> cookies;
        // Per answer, per domain, in all, bytes of a cookie, bytes of a header: start() fills them
        // and work() reads them by position, so both must change together.
        std::array<int, 5> cookieLimits{};
    };
    // A body that has arrived and waits for a decoder. It carries the formats and limits given at
    // its start, so a later decodeAs() does not alter it.
    struct TJob {
        TId id = 0;
        QByteArray body;
        TPictureFormats formats;
        TJpegLimits jpeg;
        qint64 activeMs = 0;
    };
    // Leads from the client's transfer id back to the caller's, with what the decoder will need.
    struct TRunning {
        TId id = 0;
        TPictureFormats formats;
        TJpegLimits jpeg;
    };
    explicit Impl(THttpClient &h) : home(h)
    {
        // The threads start in the body, once all the members they use have been constructed.
        worker = std::thread([this] { work(); });
        for (int n = 0; n < decoderThreads(); ++n)
            pool.emplace_back([this] { decode(); });
    }
    ~Impl()
    {
        {
            const std::lock_guard l(lock);
            // Set under the lock: a thread that has just found nothing to do could otherwise fall
            // asleep after the notification and never be joined.
            quit = true;
        }
        workToDo.notify_one();
        jobsReady.notify_all();
        // The worker sleeps either on workToDo or inside the client's poll, so both have to be
        // woken.
        client.wake();
        worker.join();
        for (std::thread &t : pool)
            t.join();
    }

    void send(TCommand command)
    {
        {
            const std::lock_guard l(lock);
            commands.push_back(std::move(command));
        }
        workToDo.notify_one();
        client.wake();
    }

    void work();
    void decode();
    // Until the decodes under way have ended.
    void waitForDecodes();

    THttpClient &home;
    // The caller's thread only.
    TId nextId = 1;
    bool session = false; // started since the last finish()
    TPictureFormats formats;
    TJpegLimits jpeg;
    // Atomic because decoders read it without the lock while the caller may change it.
    std::atomic<bool> looks{false};

    std::mutex lock;
    std::condition_variable workToDo;
    std::condition_variable jobsReady;
    std::condition_variable ended; // an end, the cookies exported, or a decode done
    // The caller's thread waits for an end in its event loop.
    std::atomic<bool> waiting{false};
    // Called after the end is stored and without the lock. One waiter sleeps on the condition,
    // another in its event loop, which the condition cannot wake.
    void endsCame()
    {
        ended.notify_all();
        if (waiting.load())
            prWakeWaits();
    }
    bool anyEnd()
    {
        const std::lock_guard l(lock);
        return !ends.empty();
    }
    // Under the lock.
    std::deque<TCommand> commands;
    std::deque<TJob> jobs;
    std::vector<TEnd> ends;
    std::set<TId> live; // started and neither reported nor cancelled
    // Raised and lowered under the lock; the decoding itself runs outside it.
    int decoding = 0;
    bool quit = false;
    // A flag of its own, since an empty list of cookies is a valid answer.
    bool exported = false;
    QList<QNetworkCookie> exportedCookies;

    THttpClient client; // the worker's
    std::thread worker;
    // Its own threads rather than QThreadPool's, whose locks a thread checker cannot see.
    std::vector<std::thread> pool;
};

// Each round takes the queued commands, sends what the window allows, then polls the client and
// passes bodies to the decoders and failures to the caller.
void TThreadedThumbnailFetcher::Impl::work()
{
    std::map<THttpClient::TTransferId, TRunning> running;
    // Asked for with a window and not yet out: the window says when each goes.
    TFetchWindow window;
    // An id leaves this map when it is sent or cancelled; one the window names that is no longer
    // here is skipped.
    std::map<TId, TCommand> waiting;
    const auto sendTurns = [&] {
        for (const TId id : window.take()) {
            const auto w = waiting.find(id);
            if (w == waiting.end())
                continue;
            const TCommand &c = w->second;
            running.emplace(client.start(c.address, c.limits), TRunning{c.id, c.formats, c.jpeg});
            waiting.erase(w);
        }
    };
    for (;;) {
        std::deque<TCommand> todo;
        {
            std::unique_lock l(lock);
            // Sleeps here only with no transfer running; otherwise the poll below does the waiting
            // and commands are just collected in passing.
            if (running.empty())
                workToDo.wait(l, [this] { return quit || !commands.empty(); });
            if (quit)
                return;
            // The whole queue is taken at once and carried out without the lock, so send() is not
            // held up by the client.
            todo.swap(commands);
        }
        for (TCommand &c : todo) {
            switch (c.kind) {
            case TCommand::TKind::Start:
                if (c.window > 0) {
                    // The window is told first, as the move on the next line empties the command's
                    // host.
                    window.ask(c.id, c.place, c.host, c.window);
                    waiting.emplace(c.id, std::move(c));
                } else {
                    running.emplace(client.start(c.address, c.limits), TRunning{c.id, c.formats, c.jpeg});
                }
                break;
            case TCommand::TKind::Cancel:
                // The id may be waiting its turn or already running, so both places are tried. The
                // running map is keyed by transfer and has to be walked. A body already with the
                // decoders is stopped by the live set instead.
                window.drop(c.id);
                waiting.erase(c.id);
                for (auto it = running.begin(); it != running.end(); ++it) {
                    if (it->second.id == c.id) {
                        client.cancel(it->first);
                        running.erase(it);
                        break;
                    }
                }
                break;
            case TCommand::TKind::CancelAll:
                for (const auto &[transfer, r] : running)
                    client.cancel(transfer);
                running.clear();
                window.clear();
                waiting.clear();
                break;
            case TCommand::TKind::SetCookies:
                client.maxCookiesPerAnswer = c.cookieLimits[0];
                client.maxCookiesPerDomain = c.cookieLimits[1];
                client.maxCookies = c.cookieLimits[2];
                client.maxCookieBytes = c.cookieLimits[3];
                client.maxCookieHeaderBytes = c.cookieLimits[4];
                client.setCookies(c.cookies);
                break;
            case TCommand::TKind::AddCookie:
                for (const QNetworkCookie &cookie : std::as_const(c.cookies))
                    client.addCookie(cookie);
                break;
            case TCommand::TKind::Export: {
                // Commands run in order, so the export that finish() queues behind CancelAll takes
                // the cookies when no transfer can change them any more.
                QList<QNetworkCookie> all = client.cookies();
                {
                    const std::lock_guard l(lock);
                    exportedCookies = std::move(all);
                    exported = true;
                }
                ended.notify_all();
                break;
            }
            }
        }
        // Comes after the whole batch, so the window chooses among all the addresses just asked
        // for and not the first one alone.
        sendTurns();
        if (running.empty())
            continue;
        for (THttpClient::TTransferEnd &e : client.poll(THttpClient::kIdleEveryMs)) {
            // An end whose transfer was cancelled is no longer in the map and is dropped.
            const auto found = running.find(e.id);
            if (found == running.end())
                continue;
            const TRunning r = found->second;
            running.erase(found);
            if (!e.error) {
                // The window hears of the arrival now, without waiting for the decoding. No end is
                // reported yet: decode() does that.
                window.arrived(r.id);
                {
                    const std::lock_guard l(lock);
                    jobs.push_back(TJob{r.id, std::move(e.body), r.formats, r.jpeg, e.activeMs});
                }
                jobsReady.notify_one();
                continue;
            }
            // A failure needs no decoder and becomes an end directly. Whether its id is still live
            // is left to poll().
            window.failed(r.id);
            TEnd end;
            end.id = r.id;
            end.activeMs = e.activeMs;
            end.failed = true;
            end.failure = fnFailure(e.error->failure());
            end.status = e.error->status();
            end.redirect = e.error->redirect();
            end.reason = QString::fromUtf8(e.error->what());
            {
                const std::lock_guard l(lock);
                ends.push_back(std::move(end));
            }
            endsCame();
        }
        // The next ones go out now, without waiting for the caller.
        sendTurns();
    }
}

// Holds the lock except while it decodes and while it announces an end; quitting leaves queued
// jobs undone.
void TThreadedThumbnailFetcher::Impl::decode()
{
    std::unique_lock l(lock);
    for (;;) {
        jobsReady.wait(l, [this] { return quit || !jobs.empty(); });
        if (quit)
            return;
        TJob job = std::move(jobs.front());
        jobs.pop_front();
        // Cancelled while it queued: the cost of decoding is saved.
        if (!live.count(job.id))
            continue;
        // Counted under the same lock as the removal from the queue, so a job is never both out of
        // the queue and uncounted, which finish() relies on.
        ++decoding;
        l.unlock();
        TEnd end;
        end.id = job.id;
        end.activeMs = job.activeMs;
        // An exception that left the thread's function would end the program, so it travels to the
        // caller within the end.
        try {
            end.picture = fnDecodeScreenPicture(job.body, job.formats, job.jpeg);
            if (looks)
                end.look = fnPictureLook(*end.picture);
        } catch (...) {
            end.decodeError = std::current_exception();
        }
        // Frees the body before the lock is taken again, so the other threads do not wait for
        // that.
        job = TJob();
        l.lock();
        --decoding;
        // Looked up again, since the id may have been cancelled during the decoding.
        if (live.count(end.id))
            ends.push_back(std::move(end));
        l.unlock();
        // Needed even when the end was dropped, because waitForDecodes() waits for the count and
        // not for an end.
        endsCame();
        l.lock();
    }
}

// Meaningful only when no wanted job is left in the queue, as a decoder could otherwise take
// another straight after; finish() clears the live set and the jobs first.
void TThreadedThumbnailFetcher::Impl::waitForDecodes()
{
    std::unique_lock l(lock);
    ended.wait(l, [this] { return decoding == 0; });
}

TThreadedThumbnailFetcher::TThreadedThumbnailFetcher(THttpClient &home) : d(std::make_unique<Impl>(home)) {}

// Defined here, where Impl is complete, as the unique_ptr requires; destroying Impl joins its
// threads.
TThreadedThumbnailFetcher::~TThreadedThumbnailFetcher() = default;

// Large pictures keep every core busy decoding; the cores this process may run on, since
// a machine's count says nothing of what a container or a pinning leaves it.
int TThreadedThumbnailFetcher::decoderThreads()
{
    // Two usable cores still give 3 decoders, eight give 8.
    return std::max(3, QThread::idealThreadCount());
}

TThumbnailFetcher::TId TThreadedThumbnailFetcher::start(const QByteArray &address, const TFetchLimits &limits)
{
    if (!d->session) {
        // The worker's client holds the cookies the window's holds, for this run.
        d->session = true;
        Impl::TCommand cookies;
        cookies.kind = Impl::TCommand::TKind::SetCookies;
        cookies.cookies = d->home.cookies();
        cookies.cookieLimits = {d->home.maxCookiesPerAnswer, d->home.maxCookiesPerDomain, d->home.maxCookies,
                                d->home.maxCookieBytes, d->home.maxCookieHeaderBytes};
        // Queued ahead of the run's first Start, so the first request already has the cookies.
        d->send(std::move(cookies));
    }
    Impl::TCommand c;
    c.kind = Impl::TCommand::TKind::Start;
    c.id = d->nextId++;
    c.address = address;
    c.limits.maxBodyBytes = limits.maxBodyBytes;
    c.limits.connectTimeoutMs = limits.connectTimeoutMs;
    c.limits.stallTimeoutMs = limits.stallTimeoutMs;
    c.limits.deadlineMs = limits.deadlineMs;
    c.limits.policy = policy;
    // Either side can ask for it: with the policy's own web off and the limits' on, the request
    // goes as web and takes the referer below.
    c.limits.policy.web = policy.web || limits.web;
    if (c.limits.policy.web)
        c.limits.policy.referer = limits.referer;
    c.window = limits.window;
    c.place = limits.place;
    c.host = limits.host;
    c.formats = d->formats;
    c.jpeg = d->jpeg;
    const TId id = c.id;
    {
        const std::lock_guard l(d->lock);
        // Must precede the send: a quick transfer could otherwise reach a decoder before its id is
        // live and be thrown away.
        d->live.insert(id);
    }
    d->send(std::move(c));
    return id;
}

std::vector<TThumbnailFetcher::TEnd> TThreadedThumbnailFetcher::poll(int waitMs)
{
    std::vector<TEnd> out;
    std::unique_lock l(d->lock);
    // Ends early on any stored end, even one of a cancelled id, so the result can be empty before
    // the time is up. With 0 or less it only collects.
    if (waitMs > 0)
        d->ended.wait_for(l, std::chrono::milliseconds(waitMs), [this] { return !d->ends.empty(); });
    for (TEnd &e : d->ends) {
        // erase returns 1 just once for an id, so an end is reported a single time and a cancelled
        // one not at all.
        if (d->live.erase(e.id))
            out.push_back(std::move(e));
    }
    d->ends.clear();
    return out;
}

std::vector<TThumbnailFetcher::TEnd> TThreadedThumbnailFetcher::pollInEventLoop(int waitMs)
{
    if (waitMs <= 0 || d->anyEnd())
        return poll(0);
    // Set before the look at the ends: an end that comes after it wakes the wait.
    d->waiting = true;
    // The loop keeps serving timers and other events, but leaves the user's input for later, so no
    // click is handled in the middle of a poll.
    fnLoopWaitUntil([this] { return d->anyEnd(); }, QDeadlineTimer(waitMs), QEventLoop::ExcludeUserInputEvents);
    d->waiting = false;
    return poll(0);
}

void TThreadedThumbnailFetcher::cancel(TId id)
{
    // One that has ended may still hold its place in the worker's window.
    {
        const std::lock_guard l(d->lock);
        // Done at once on the caller's side, so an end already stored or still being decoded is
        // not reported, however late the worker gets to the command.
        d->live.erase(id);
    }
    Impl::TCommand c;
    c.kind = Impl::TCommand::TKind::Cancel;
    c.id = id;
    d->send(std::move(c));
}

void TThreadedThumbnailFetcher::decodeAs(const TPictureFormats &formats, const TJpegLimits &limits)
{
    // Copied into each command by start(), so a change applies to later starts only.
    d->formats = formats;
    d->jpeg = limits;
}

void TThreadedThumbnailFetcher::setLooks(bool on)
{
    // Read when a picture is decoded, so unlike decodeAs() it also reaches those already under
    // way.
    d->looks = on;
}

void TThreadedThumbnailFetcher::addCookie(const QNetworkCookie &cookie)
{
    // Outside a run the window's client has it, and the next run starts from that.
    if (!d->session)
        return;
    Impl::TCommand c;
    c.kind = Impl::TCommand::TKind::AddCookie;
    c.cookies = {cookie};
    d->send(std::move(c));
}

int TThreadedThumbnailFetcher::transfers() const
{
    const std::lock_guard l(d->lock);
    // Counts what is waiting, running, decoding or ended but not yet polled: 5 started, 1
    // cancelled and 2 polled leave 2.
    return int(d->live.size());
}

// Waits only for the worker to drop what it has and for the decodes under way.
void TThreadedThumbnailFetcher::finish()
{
    if (!d->session)
        return;
    d->session = false;
    {
        const std::lock_guard l(d->lock);
        d->live.clear();
        d->jobs.clear();
        d->ends.clear();
        // Reset before the export is queued; left true from an earlier run, it would end the wait
        // below at once with no cookies.
        d->exported = false;
        Impl::TCommand all;
        all.kind = Impl::TCommand::TKind::CancelAll;
        // Pushed directly, since send() would take the lock already held here. Both commands go in
        // together, the cancelling first.
        d->commands.push_back(std::move(all));
        Impl::TCommand back;
        back.kind = Impl::TCommand::TKind::Export;
        d->commands.push_back(std::move(back));
    }
    d->workToDo.notify_one();
    d->client.wake();
    QList<QNetworkCookie> cookies;
    {
        std::unique_lock l(d->lock);
        d->ended.wait(l, [this] { return d->exported; });
        cookies = std::move(d->exportedCookies);
        d->exportedCookies.clear();
    }
    d->waitForDecodes();
    {
        const std::lock_guard l(d->lock);
        // Cleared a second time: until the worker reached CancelAll it could still store arrivals
        // and failures.
        d->jobs.clear();
        d->ends.clear();
    }
    d->home.setCookies(cookies);
}
