#pragma once
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Ends a process whose resident size goes beyond a budget. It looks from a thread of its
// own, so a busy window does not let a page grow unseen; the process is held by a pidfd
// where the kernel has them, so a number taken over by another process is never hit.
class TProcessMemoryWatch
{
public:
    // Called on the watch's own thread, once per process it ended.
    explicit TProcessMemoryWatch(std::function<void()> ended);
    ~TProcessMemoryWatch();
    TProcessMemoryWatch(const TProcessMemoryWatch &) = delete;
    TProcessMemoryWatch &operator=(const TProcessMemoryWatch &) = delete;

    // Watches pid from now on (0, or a budget of 0: nothing), in place of the one before;
    // `tag` says what it was watched for.
    void watch(qint64 pid, qint64 budgetBytes, quint64 tag);
    // The tag of the last process it ended, 0 before any; set before the process goes.
    quint64 endedTag() const { return m_endedTag; }

    static constexpr int kEveryMs = 50;

private:
    void loop();
    void release();

    std::function<void()> m_ended;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_quit = false;
    qint64 m_pid = 0;
    qint64 m_endedPid = 0;
    int m_pidfd = -1;
    qint64 m_budget = 0;
    quint64 m_tag = 0;
    std::atomic<quint64> m_endedTag{0};
    std::thread m_thread;
};

// The resident bytes of a process, from /proc; -1 when it cannot be read.
qint64 fnResidentBytes(qint64 pid);
