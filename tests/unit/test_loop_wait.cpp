// Jobs on stacks of their own over the thread's event loop: what a wait gives back, what
// wakes it, and that two go side by side.
#include "platform/io/LoopWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace
{

// Turns the loop until `done`, ten seconds at most.
bool fnTurnUntil(const std::function<bool()> &done)
{
    return fnLoopWaitUntil(done, QDeadlineTimer(10000));
}

TEST(LoopJob, RunsUpToItsFirstWaitAndOnOnceWoken)
{
    std::atomic<bool> ready{false};
    QList<int> steps;
    TLoopJob job([&] {
        steps << 1;
        EXPECT_TRUE(fnLoopWaitUntil([&] { return ready.load(); }, QDeadlineTimer(QDeadlineTimer::Forever)));
        steps << 3;
    });
    bool ended = false;
    job.OnEnded = [&] { ended = true; };
    job.resume();
    // Back on the caller's stack, the job waiting.
    steps << 2;
    EXPECT_EQ(TLoopJob::current(), nullptr);
    EXPECT_FALSE(job.ended());
    // A wake from another thread, as the fetcher's gives one.
    std::thread other([&] {
        ready = true;
        prWakeWaits();
    });
    other.join();
    ASSERT_TRUE(fnTurnUntil([&] { return ended; }));
    EXPECT_EQ(steps, (QList<int>{1, 2, 3}));
    EXPECT_TRUE(job.ended());
}

TEST(LoopJob, AWaitEndsAtItsTimeWithoutAWake)
{
    bool timedOut = false;
    TLoopJob job([&] { timedOut = !fnLoopWaitUntil([] { return false; }, QDeadlineTimer(30)); });
    job.resume();
    ASSERT_TRUE(fnTurnUntil([&] { return job.ended(); }));
    EXPECT_TRUE(timedOut);
}

TEST(LoopJob, TwoJobsGoSideBySide)
{
    QList<QString> order;
    const auto steps = [&order](const QString &name) {
        return [&order, name] {
            for (int i = 0; i < 3; ++i) {
                order << name + QString::number(i);
                prLoopYield();
            }
        };
    };
    TLoopJob a(steps(QStringLiteral("a")));
    TLoopJob b(steps(QStringLiteral("b")));
    a.resume();
    b.resume();
    ASSERT_TRUE(fnTurnUntil([&] { return a.ended() && b.ended(); }));
    // Each yield let the other go on: neither ran its three steps in one go.
    EXPECT_EQ(order.size(), 6);
    EXPECT_NE(order.mid(0, 3), (QList<QString>{QStringLiteral("a0"), QStringLiteral("a1"), QStringLiteral("a2")}));
    EXPECT_EQ(order.indexOf(QStringLiteral("b0")), 1);
}

TEST(LoopJob, WhatAJobThrowsIsKeptAndItsStackUnwound)
{
    struct TGuard {
        bool &gone;
        ~TGuard() { gone = true; }
    };
    bool gone = false;
    TLoopJob job([&] {
        const TGuard guard{gone};
        prLoopYield();
        throw std::runtime_error("broken");
    });
    job.resume();
    EXPECT_FALSE(gone);
    ASSERT_TRUE(fnTurnUntil([&] { return job.ended(); }));
    EXPECT_TRUE(gone);
    ASSERT_TRUE(job.error());
    EXPECT_THROW(std::rethrow_exception(job.error()), std::runtime_error);
}

TEST(LoopJob, AJobMayStartAndAwaitAnother)
{
    bool innerDone = false;
    std::unique_ptr<TLoopJob> inner;
    TLoopJob outer([&] {
        inner = std::make_unique<TLoopJob>([&] {
            prLoopWait(5);
            innerDone = true;
        });
        inner->resume();
        EXPECT_EQ(TLoopJob::current(), &outer);
        // The inner one's end wakes the wait: it looks again at once, not only when a wait
        // without a wake would look again of itself (a second).
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(fnLoopWaitUntil([&] { return inner->ended(); }, QDeadlineTimer(5000)));
        EXPECT_LT(clock.elapsed(), 500);
    });
    outer.resume();
    ASSERT_TRUE(fnTurnUntil([&] { return outer.ended(); }));
    EXPECT_TRUE(innerDone);
    EXPECT_FALSE(outer.error());
}

// A modal dialog's loop on a job's stack: a wait inside it (a slot that lets the window
// answer) is a pass of that loop, never a give-back from beneath it.
TEST(LoopJob, AWaitInsideALoopOnTheJobsStackDoesNotLeaveIt)
{
    bool insideKept = false;
    TLoopJob job([&] {
        QEventLoop dialog;
        QTimer::singleShot(0, &dialog, [&] {
            prLoopYield();
            prLoopWait(1);
            insideKept = TLoopJob::current() == &job;
            dialog.quit();
        });
        dialog.exec();
    });
    job.resume();
    // The loop ran on the job's stack to its end before resume() came back.
    EXPECT_TRUE(job.ended());
    EXPECT_TRUE(insideKept);
    EXPECT_FALSE(job.error());
}

TEST(LoopJob, OffAJobTheWaitsAreAPassOfTheLoop)
{
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    EXPECT_EQ(TLoopJob::current(), nullptr);
    EXPECT_TRUE(fnTurnUntil([&] { return fired; }));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
