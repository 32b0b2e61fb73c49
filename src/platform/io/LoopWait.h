#pragma once
#include <QDeadlineTimer>
#include <QEventLoop>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

// A long job of the event loop's thread (a search run) on a stack of its own. Where the job
// waits, it gives the thread back to the loop, and goes on from there once woken or its
// time is up; the loop is never turned inside a handler for it, so handlers do not run
// inside each other and several jobs go side by side. The Windows counterpart is the
// thread's fibers (CreateFiber); here it is ucontext.
class TLoopJob
{
public:
    explicit TLoopJob(std::function<void()> job, std::size_t stackBytes = 8u << 20);
    // A job that has not ended must not be destroyed: its stack still holds what it made.
    ~TLoopJob();
    TLoopJob(const TLoopJob &) = delete;
    TLoopJob &operator=(const TLoopJob &) = delete;

    // Runs the job until it waits or ends (at once when it is waiting: it looks again at what
    // it waits for). Nothing when it is running or has ended.
    void resume();
    bool ended() const { return m_state == TState::Ended; }
    bool started() const { return m_state != TState::Ready; }
    // What the job threw, once it has ended.
    std::exception_ptr error() const { return m_error; }
    // Called on the loop's own stack once the job has ended.
    std::function<void()> OnEnded;

    // The job whose stack this code runs on; nullptr on the thread's own stack.
    static TLoopJob *current();
    // False while an event loop runs on its stack (a modal dialog's): its waits are then
    // passes of that loop.
    bool canSuspend() const;

    // From the job's own code: gives the thread back until a wake or ms (0: the loop's next
    // turn). No wait may come inside a catch handler: the thread's record of the exception
    // being handled is one for all its stacks.
    void suspend(int ms);

private:
    enum class TState { Ready, Running, Waiting, Ended };
    static void entry();

    struct Impl;
    std::unique_ptr<Impl> d;
    std::function<void()> m_job;
    TState m_state = TState::Ready;
    std::exception_ptr m_error;
};

// One turn of a wait: on a job's stack it waits for a wake (prWakeWaits) or ms, the loop
// handling everything meanwhile; on the thread's own stack it handles what comes for at
// most ms, as a pass of the loop (user input left out when flags say so).
void prLoopWait(int ms, QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
// Lets the loop handle what is pending, then goes on.
void prLoopYield();
// What a wait waits for may have changed: every wait looks again. From any thread.
void prWakeWaits();

// Waits until done() or the deadline, looking again at each wake; true when done.
bool fnLoopWaitUntil(const std::function<bool()> &done, QDeadlineTimer deadline,
                     QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
