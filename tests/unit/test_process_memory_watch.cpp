#include "platform/io/ProcessMemoryWatch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

constexpr qint64 kMiB = 1024 * 1024;
// A forked child starts with its parent's resident pages (more under the sanitizers).
constexpr int kGrowMiB = 320;
constexpr qint64 kBudget = 192 * kMiB;

// A child that holds `mib` of touched memory once told to (a byte on the pipe), and then
// waits for its end.
struct TChild {
    pid_t pid = -1;
    int go = -1;

    explicit TChild(int mib)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            // Never left behind by a test that failed half-way.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(fds[1]);
            char c;
            if (::read(fds[0], &c, 1) == 1) {
                // Through volatile, or the compiler drops memory nobody reads.
                volatile char *block = static_cast<char *>(std::malloc(size_t(mib) * size_t(kMiB)));
                for (size_t i = 0; block && i < size_t(mib) * size_t(kMiB); i += 4096)
                    block[i] = 1;
            }
            for (;;)
                ::pause();
        }
        ::close(fds[0]);
        go = fds[1];
    }
    void grow() const { ASSERT_EQ(::write(go, "g", 1), 1); }
    // The signal that ended it: SIGTERM, sent here, when nothing else had.
    int end()
    {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    ~TChild()
    {
        if (go >= 0)
            ::close(go);
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

struct TEnded {
    std::mutex lock;
    std::condition_variable wake;
    int count = 0;
    void operator()()
    {
        std::lock_guard<std::mutex> g(lock);
        ++count;
        wake.notify_all();
    }
    bool await()
    {
        std::unique_lock<std::mutex> g(lock);
        return wake.wait_for(g, std::chrono::seconds(30), [this] { return count > 0; });
    }
};

} // namespace

TEST(ProcessMemoryWatch, EndsAProcessThatGoesBeyondItsBudgetAndSaysForWhat)
{
    TEnded ended;
    TProcessMemoryWatch watch([&] { ended(); });
    TChild child(kGrowMiB);
    ASSERT_GT(child.pid, 0);
    watch.watch(child.pid, kBudget, 7);
    EXPECT_EQ(watch.endedTag(), 0u);
    // The test's own process is far beyond the budget as well; only the one watched goes.
    child.grow();
    ASSERT_TRUE(ended.await());
    EXPECT_EQ(watch.endedTag(), 7u);
    EXPECT_EQ(child.end(), SIGKILL);
    EXPECT_EQ(ended.count, 1);
}

TEST(ProcessMemoryWatch, AProcessNoLongerWatchedIsLeftAlone)
{
    TEnded ended;
    TProcessMemoryWatch watch([&] { ended(); });
    TChild left(kGrowMiB);
    TChild watched(kGrowMiB);
    ASSERT_GT(left.pid, 0);
    ASSERT_GT(watched.pid, 0);
    watch.watch(left.pid, kBudget, 1);
    watch.watch(watched.pid, kBudget, 2);
    left.grow();
    // The one watched grows later: once it is ended, the other has been looked past.
    watched.grow();
    ASSERT_TRUE(ended.await());
    EXPECT_EQ(watch.endedTag(), 2u);
    EXPECT_EQ(watched.end(), SIGKILL);
    EXPECT_EQ(left.end(), SIGTERM);
}

TEST(ProcessMemoryWatch, ResidentBytesOfThisProcess)
{
    const qint64 before = fnResidentBytes(::getpid());
    ASSERT_GT(before, 0);
    std::vector<char> block(size_t(64 * kMiB), 1);
    EXPECT_GE(fnResidentBytes(::getpid()), before + 60 * kMiB);
    EXPECT_EQ(fnResidentBytes(0x7ffffff0), -1);
}
