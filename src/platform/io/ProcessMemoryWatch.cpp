/*
 * A thread started by the constructor compares one process's resident size with a budget and kills
 * the process once it is above. watch() swaps the target under m_lock and wakes that thread, which
 * otherwise looks again every kEveryMs. After a kill the target is dropped, and the callback runs
 * with the lock released.
 */
#include "platform/io/ProcessMemoryWatch.h"

#include <csignal>
#include <cstdio>

#include <sys/syscall.h>
#include <unistd.h>

qint64 fnResidentBytes(qint64 pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/statm", (long long)pid);
    FILE *f = std::fopen(path, "re");
    if (!f)
        return -1;
    long long size = 0;
    long long resident = -1;
    const int read = std::fscanf(f, "%lld %lld", &size, &resident);
    std::fclose(f);
    if (read != 2 || resident < 0)
        return -1;
    // statm counts in pages: 25600 resident pages of 4096 bytes give 104857600.
    return qint64(resident) * qint64(::sysconf(_SC_PAGESIZE));
}

TProcessMemoryWatch::TProcessMemoryWatch(std::function<void()> ended) : m_ended(std::move(ended))
{
    m_thread = std::thread([this] { loop(); });
}

TProcessMemoryWatch::~TProcessMemoryWatch()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_quit = true;
    }
    m_wake.notify_all();
    // The loop still uses the pidfd until it ends, so join comes before release(). The callback
    // must not destroy the watch, as the thread would then join itself.
    m_thread.join();
    release();
}

void TProcessMemoryWatch::release()
{
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    m_pidfd = -1;
    m_pid = 0;
}

void TProcessMemoryWatch::watch(qint64 pid, qint64 budgetBytes, quint64 tag)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_tag = tag;
        // A number that outlived its process may name another one soon.
        if (pid == m_endedPid)
            pid = 0;
        // An unchanged target keeps its open pidfd; only the tag, set above, is new.
        if (pid == m_pid && budgetBytes == m_budget)
            return;
        release();
        m_budget = budgetBytes;
        if (pid > 0 && budgetBytes > 0) {
            m_pid = pid;
#ifdef SYS_pidfd_open
            m_pidfd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#endif
        }
    }
    m_wake.notify_all();
}

void TProcessMemoryWatch::loop()
{
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
        if (m_quit)
            return;
        if (m_pid <= 0) {
            m_wake.wait(g);
            continue;
        }
        // An unreadable size is -1, never above the positive budget, so the process is left alone
        // and looked at again later.
        const qint64 resident = fnResidentBytes(m_pid);
        if (resident > m_budget) {
            const quint64 before = m_endedTag.exchange(m_tag);
            m_endedPid = m_pid;
            bool sent = false;
#ifdef SYS_pidfd_send_signal
            if (m_pidfd >= 0)
                sent = ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0) == 0;
#endif
            // The bare number serves only where no pidfd was opened.
            if (m_pidfd < 0)
                sent = ::kill(pid_t(m_pid), SIGKILL) == 0;
            release();
            if (!sent)
                m_endedTag = before;
            if (sent) {
                // m_lock is not recursive; unlocked, the callback can call watch().
                g.unlock();
                m_ended();
                g.lock();
            }
            continue;
        }
        m_wake.wait_for(g, std::chrono::milliseconds(kEveryMs));
    }
}
