#include "platform/io/LoopWait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QtCore/private/qthread_p.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define LUMORA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMORA_ASAN 1
#endif
#endif
#ifdef LUMORA_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace
{

thread_local TLoopJob *t_current = nullptr;
thread_local TLoopJob *t_starting = nullptr;
thread_local std::vector<TLoopJob *> t_waiting;
std::atomic<bool> g_wakeQueued{false};

// The event loops running on this thread, nested ones and all.
qsizetype fnEventLoops()
{
    return QThreadData::get2(QThread::currentThread())->eventLoops.size();
}

void prResumeWaiting()
{
    g_wakeQueued = false;
    // A job resumed may end others' waits or start new ones: each once, from a copy.
    const std::vector<TLoopJob *> waiting = t_waiting;
    for (TLoopJob *job : waiting) {
        if (std::find(t_waiting.begin(), t_waiting.end(), job) != t_waiting.end())
            job->resume();
    }
}

} // namespace

struct TLoopJob::Impl {
    ucontext_t self{};
    ucontext_t caller{};
    void *stack = nullptr;
    std::size_t bytes = 0;
    std::size_t guard = 0;
    TLoopJob *previous = nullptr;
    qsizetype loops = 0; // the thread's event loops running when it was resumed
    QTimer late;
    QTimer ended;
#ifdef LUMORA_ASAN
    void *fake = nullptr;
    const void *callerBottom = nullptr;
    std::size_t callerSize = 0;
#endif
};

TLoopJob::TLoopJob(std::function<void()> job, std::size_t stackBytes)
    : d(std::make_unique<Impl>()), m_job(std::move(job))
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    d->guard = page;
    d->bytes = (stackBytes + page - 1) / page * page + d->guard;
    // Only the pages the job touches take memory; the lowest one stops an overflow.
    d->stack =
        mmap(nullptr, d->bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (d->stack == MAP_FAILED)
        throw std::runtime_error("no memory for a job's stack");
    mprotect(d->stack, d->guard, PROT_NONE);
    getcontext(&d->self);
    d->self.uc_stack.ss_sp = static_cast<char *>(d->stack) + d->guard;
    d->self.uc_stack.ss_size = d->bytes - d->guard;
    d->self.uc_link = nullptr;
    makecontext(&d->self, &TLoopJob::entry, 0);
    d->late.setSingleShot(true);
    QObject::connect(&d->late, &QTimer::timeout, [this] { resume(); });
    d->ended.setSingleShot(true);
    QObject::connect(&d->ended, &QTimer::timeout, [this] {
        // The job may go in what it calls.
        if (const std::function<void()> ended = OnEnded)
            ended();
        // Whatever waits for its end, or for what its end changed, looks again.
        prWakeWaits();
    });
}

TLoopJob::~TLoopJob()
{
    t_waiting.erase(std::remove(t_waiting.begin(), t_waiting.end(), this), t_waiting.end());
    // A job never started, or ended: its stack holds nothing alive.
    if (m_state == TState::Ready || m_state == TState::Ended)
        munmap(d->stack, d->bytes);
}

TLoopJob *TLoopJob::current()
{
    return t_current;
}

void TLoopJob::entry()
{
    TLoopJob *self = t_starting;
    t_starting = nullptr;
#ifdef LUMORA_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &self->d->callerBottom, &self->d->callerSize);
#endif
    try {
        self->m_job();
    } catch (...) {
        self->m_error = std::current_exception();
    }
    self->m_state = TState::Ended;
#ifdef LUMORA_ASAN
    __sanitizer_start_switch_fiber(nullptr, self->d->callerBottom, self->d->callerSize);
#endif
    setcontext(&self->d->caller);
}

void TLoopJob::resume()
{
    if (m_state != TState::Ready && m_state != TState::Waiting)
        return;
    d->late.stop();
    t_waiting.erase(std::remove(t_waiting.begin(), t_waiting.end(), this), t_waiting.end());
    if (m_state == TState::Ready)
        t_starting = this;
    m_state = TState::Running;
    d->previous = t_current;
    t_current = this;
    d->loops = fnEventLoops();
#ifdef LUMORA_ASAN
    void *fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, static_cast<char *>(d->stack) + d->guard, d->bytes - d->guard);
#endif
    swapcontext(&d->caller, &d->self);
#ifdef LUMORA_ASAN
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
    t_current = d->previous;
    if (m_state == TState::Ended)
        d->ended.start(0);
}

void TLoopJob::suspend(int ms)
{
    m_state = TState::Waiting;
    t_waiting.push_back(this);
    if (ms >= 0)
        d->late.start(ms);
#ifdef LUMORA_ASAN
    __sanitizer_start_switch_fiber(&d->fake, d->callerBottom, d->callerSize);
#endif
    swapcontext(&d->self, &d->caller);
#ifdef LUMORA_ASAN
    __sanitizer_finish_switch_fiber(d->fake, &d->callerBottom, &d->callerSize);
#endif
}

namespace
{

// The job the waits may give the thread back from: none while a loop runs on its stack (a
// modal dialog's), as its frames may not wait beneath the loop that turns on.
TLoopJob *fnWaitingJob()
{
    TLoopJob *job = TLoopJob::current();
    return job && job->canSuspend() ? job : nullptr;
}

} // namespace

bool TLoopJob::canSuspend() const
{
    return fnEventLoops() <= d->loops;
}

void prLoopWait(int ms, QEventLoop::ProcessEventsFlags flags)
{
    if (TLoopJob *job = fnWaitingJob()) {
        job->suspend(std::max(ms, 0));
        return;
    }
    // Input that an earlier pass left out waits for the dispatcher to wake.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
    QTimer late;
    late.setSingleShot(true);
    late.start(std::max(ms, 0));
    QCoreApplication::processEvents(flags | QEventLoop::WaitForMoreEvents);
}

void prLoopYield()
{
    if (TLoopJob *job = fnWaitingJob()) {
        job->suspend(0);
        return;
    }
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void prWakeWaits()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || g_wakeQueued.exchange(true))
        return;
    // Also wakes a pass of the loop that waits on the thread's own stack.
    QMetaObject::invokeMethod(app, &prResumeWaiting, Qt::QueuedConnection);
}

bool fnLoopWaitUntil(const std::function<bool()> &done, QDeadlineTimer deadline, QEventLoop::ProcessEventsFlags flags)
{
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        const qint64 left = deadline.remainingTime();
        prLoopWait(left < 0 ? 1000 : int(std::min<qint64>(left, 1000)), flags);
    }
    return true;
}
