/*
 * Exercises the recursive mutex with its scoped lock, the condition variable built on it, and the
 * start and stop of the OpenSSL locking. Threads in these tests share plain variables that are
 * touched only under the mutex while the threads run, and are read without it after the join.
 * Waiters follow the usual pattern: take the lock, test the shared flag in a loop, and wait while
 * it is unset. The deadline arithmetic is tested apart from real waiting, through a table of
 * times.
 */
#include "foundation/Condition.h"
#include "foundation/Lock.h"
#include "foundation/Mutex.h"
#include "foundation/OpenSSLThreadLocking.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{

TEST(MutexTest, IsRecursive)
{
    Mutex m;
    Lock outer(m);
    {
        Lock inner(m); // would deadlock on a plain mutex
        EXPECT_EQ(&inner.getMutex(), &m);
    }
    // Still held by this thread: another thread cannot take it.
    bool other_got_it = true;
    // The try must come from a second thread, because a recursive mutex would let its owner in
    // again. The flag starts as true, so only a refused trylock can make it false.
    std::thread t([&] { other_got_it = pthread_mutex_trylock(&m.mutex) == 0; });
    t.join();
    EXPECT_FALSE(other_got_it);
}

TEST(MutexTest, ExcludesOtherThreads)
{
    Mutex m;
    // A plain long, protected by the lock alone: lost increments would leave the total below 8 *
    // 10000 = 80000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
            {
                Lock lock(m);
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
}

// A start time, a wait in seconds and the deadline expected from them, with the nanoseconds
// brought back into 0 to 999999999.
struct DeadlineCase
{
    long now_sec;
    long now_nsec;
    double wait;
    long expect_sec;
    long expect_nsec;
};

class ConditionDeadlineTest : public ::testing::TestWithParam<DeadlineCase>
{
};

TEST_P(ConditionDeadlineTest, CarriesNanoseconds)
{
    const DeadlineCase c = GetParam();
    timespec now;
    now.tv_sec = c.now_sec;
    now.tv_nsec = c.now_nsec;
    const timespec d = Condition::computeDeadline(now, c.wait);
    EXPECT_EQ(d.tv_sec, c.expect_sec);
    // The wait is a double, so its fraction may be off by a nanosecond or so after conversion.
    EXPECT_NEAR((double)d.tv_nsec, (double)c.expect_nsec, 2.0);
    EXPECT_GE(d.tv_nsec, 0);
    EXPECT_LT(d.tv_nsec, 1000000000);
}

// In the second case 999999000 ns plus half a second is 1499999000 ns, so one second carries: 100
// + 2 + 1 = 103 and 499999000 remain. In the negative case 100000000 - 500000000 is below zero, so
// a second is borrowed, giving 99 and 600000000.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConditionDeadlineTest,
    ::testing::Values(DeadlineCase{100, 0, 0.0, 100, 0},
                      DeadlineCase{100, 999999000, 2.5, 103, 499999000}, // carry into seconds
                      DeadlineCase{100, 250000000, 0.5, 100, 750000000},
                      DeadlineCase{100, 600000000, 0.5, 101, 100000000},
                      DeadlineCase{100, 100000000, -0.5, 99, 600000000},   // past, normalised
                      DeadlineCase{100, 0, 3.0, 103, 0}));

TEST(ConditionTest, ZeroOrNegativeTimeoutReturnsFalseAtOnce)
{
    Mutex m;
    Condition c;
    // The last value is beyond what a 64-bit count of seconds can hold, so it also covers the
    // range of the conversion.
    for (double t : {0.0, -1.0, -1e20})
    {
        Lock lock(m);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.wait(m, false, t));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    }
}

TEST(ConditionTest, TimedWaitTakesAboutItsTimeout)
{
    Mutex m;
    Condition c;
    Lock lock(m);
    const auto start = std::chrono::steady_clock::now();
    bool woken = true;
    // Spurious wake-ups are allowed; keep waiting until the deadline passes.
    const auto deadline = start + std::chrono::milliseconds(500);
    // The remaining time is worked out afresh on each pass, so an early wake-up does not restart
    // the full 500 ms. A false result means the timeout was reached and ends the loop.
    while (woken && std::chrono::steady_clock::now() < deadline)
    {
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        woken = c.wait(m, false, left);
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(woken);
    EXPECT_GE(elapsed, 0.49);
    EXPECT_LT(elapsed, 2.0);
}

TEST(ConditionTest, NotifyWakesWaiters)
{
    Mutex m;
    Condition c;
    bool flag = false;
    int woken = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            Lock lock(m);
            // A thread that gets the lock only after the notification finds the flag set and never
            // waits, so the order in which the threads start does not matter.
            while (!flag)
                c.wait(m, true, 0.0);
            ++woken;
        });
    {
        Lock lock(m);
        flag = true;
        c.notifyAll();
    }
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken, 4);
}

TEST(ConditionTest, UntimedWaitReturnsTrue)
{
    Mutex m;
    Condition c;
    bool waiting = false;
    bool ready = false;
    bool result = false;
    std::thread waiter([&] {
        Lock lock(m);
        waiting = true;
        // The flag cannot be set before the first wait, since that needs the mutex, so result
        // comes from a real return of wait.
        while (!ready)
            result = c.wait(m, true, 0.0);
    });
    // The waiter holds the mutex from setting the flag until it waits, so once the flag is seen
    // under the mutex it is inside wait: the notification cannot come before it, however late
    // the thread starts on a loaded machine.
    for (;;)
    {
        // The lock ends with each pass, which gives the waiter its chance to take the mutex.
        Lock lock(m);
        if (waiting)
        {
            ready = true;
            c.notifyAll();
            break;
        }
    }
    waiter.join();
    EXPECT_TRUE(result);
}

TEST(MutexTest, CryptoLockingInitIsIdempotent)
{
    OpenSSLThreadLocking::init();
    EXPECT_TRUE(OpenSSLThreadLocking::isInitialised());
    const int n = OpenSSLThreadLocking::numMutexes();
    EXPECT_GE(n, 1);
    // A second init must keep the existing set of mutexes, so the count may not change.
    OpenSSLThreadLocking::init();
    EXPECT_EQ(OpenSSLThreadLocking::numMutexes(), n);
    OpenSSLThreadLocking::shutdown();
    EXPECT_FALSE(OpenSSLThreadLocking::isInitialised());
    // Starting again after a shutdown has to work too; the last shutdown leaves the locking off
    // for whatever test runs next.
    OpenSSLThreadLocking::init();
    EXPECT_TRUE(OpenSSLThreadLocking::isInitialised());
    OpenSSLThreadLocking::shutdown();
}

} // namespace
