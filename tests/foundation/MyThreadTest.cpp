/*
 * Checks who owns a thread object and on which thread it is deleted. A launched thread holds a
 * reference to its own object beside the owner's, so the object lives until the later of the two
 * is released. The small thread classes report through atomics that belong to the test, which must
 * therefore wait for the destructor before it returns. A gate keeps a body from finishing until
 * the test has looked at the state in between.
 */
#include "foundation/Exception.h"
#include "foundation/MyThread.h"
#include "foundation/RefPtr.h"
#include "tests/foundation/ThreadTestUtils.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

using ThreadTestUtils::Gate;
using ThreadTestUtils::ThreadCreationFailure;
using ThreadTestUtils::waitUntil;

namespace
{

// Records on which thread its body ran and on which it was destroyed.
class ProbeThread : public MyThread
{
public:
    ProbeThread(Gate& start_, std::atomic<bool>& destroyed_, std::atomic<bool>& destroyed_on_self_)
        : start(start_), destroyed(destroyed_), destroyed_on_self(destroyed_on_self_)
    {
    }
    ~ProbeThread() override
    {
        // The thread id means something only once ran is set, so ran is tested first. The
        // destroyed flag is stored last: a test that sees it can rely on destroyed_on_self being
        // final.
        destroyed_on_self.store(ran.load() && pthread_equal(pthread_self(), body_thread));
        destroyed.store(true);
    }

    void run() override
    {
        // Written before ran is set, so a destructor on another thread that reads ran as true also
        // sees this id.
        body_thread = pthread_self();
        ran.store(true);
        start.wait();
    }

    // The gate and the two flags belong to the test and must outlive this object; the destructor
    // still writes to the flags.
    Gate& start;
    std::atomic<bool>& destroyed;
    std::atomic<bool>& destroyed_on_self;
    std::atomic<bool> ran{false};
    pthread_t body_thread{};
};

TEST(ThreadTest, ThreadDroppedRightAfterLaunchRunsAndDeletesItselfOnItsOwnThread)
{
    Gate start;
    std::atomic<bool> destroyed{false}, destroyed_on_self{false};
    {
        RefPtr<ProbeThread> thread(new ProbeThread(start, destroyed, destroyed_on_self));
        thread->launch();
    } // the owner's only reference is gone while the body still waits
    // The closed gate makes this check free of a race: the body cannot have ended yet, so the
    // thread's own reference must be keeping the object alive.
    EXPECT_FALSE(destroyed.load());
    start.open();
    ASSERT_TRUE(waitUntil([&] { return destroyed.load(); }, 10.0));
    EXPECT_TRUE(destroyed_on_self.load());
}

TEST(ThreadTest, OwnerReleaseAfterTheThreadEndedDeletesOnTheOwnersThread)
{
    Gate start;
    std::atomic<bool> destroyed{false}, destroyed_on_self{false};
    RefPtr<ProbeThread> thread(new ProbeThread(start, destroyed, destroyed_on_self));
    thread->launch();
    start.open();
    thread->join();
    EXPECT_EQ(thread->getRefCount(), 1); // the thread's own reference is gone
    EXPECT_FALSE(destroyed.load());
    // This drops the last reference, so the destructor runs here, before the next line reads the
    // flags.
    thread = nullptr;
    EXPECT_TRUE(destroyed.load());
    EXPECT_FALSE(destroyed_on_self.load());
}

class SleepThenSetThread : public MyThread
{
public:
    void run() override
    {
        // The delay gives a join that does not wait away, as done would still be false when the
        // test reads it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        done.store(true);
    }
    std::atomic<bool> done{false};
};

TEST(ThreadTest, JoinWaitsForTheBodyAndASecondJoinReturns)
{
    RefPtr<SleepThenSetThread> thread(new SleepThenSetThread());
    thread->launch();
    thread->join();
    EXPECT_TRUE(thread->done.load());
    thread->join(); // must not join the POSIX thread twice
}

TEST(ThreadTest, JoinOfAThreadNeverLaunchedReturns)
{
    RefPtr<SleepThenSetThread> thread(new SleepThenSetThread());
    thread->join();
    EXPECT_FALSE(thread->done.load());
}

TEST(ThreadTest, SetPriorityAlwaysThrows)
{
    RefPtr<SleepThenSetThread> thread(new SleepThenSetThread());
    for (MyThread::Priority p : {MyThread::Priority_Normal, MyThread::Priority_BelowNormal})
    {
        try
        {
            thread->setPriority(p);
            FAIL() << "no exception";
        }
        catch (MyThreadExcep& e)
        {
            EXPECT_EQ(e.what(), "Can't change thread priority after creation on Linux or OS X");
        }
    }
}

TEST(ThreadTest, FailedLaunchThrowsAndGivesItsReferenceBack)
{
    RefPtr<SleepThenSetThread> thread(new SleepThenSetThread());
    {
        // The launch is expected to throw while this object lives, so it has a block of its own.
        ThreadCreationFailure failure;
        try
        {
            thread->launch();
            FAIL() << "no exception";
        }
        catch (MyThreadExcep& e)
        {
            EXPECT_TRUE(ThreadTestUtils::isCreationFailureMessage(e.what())) << e.what();
        }
    }
    // A count of 2 would mean that the reference meant for the thread was kept, and the object
    // would never be deleted.
    EXPECT_EQ(thread->getRefCount(), 1);
    thread->join(); // nothing was started, so nothing to wait for
    EXPECT_FALSE(thread->done.load());
}

class ThrowingThread : public MyThread
{
public:
    explicit ThrowingThread(std::atomic<bool>& destroyed_) : destroyed(destroyed_) {}
    ~ThrowingThread() override { destroyed.store(true); }
    void run() override { throw Vestra::Exception("body failed"); }
    std::atomic<bool>& destroyed;
};

// A body that breaks its contract and throws ends its own thread only: the
// process goes on and the object is still released.
TEST(ThreadTest, ExceptionEscapingTheBodyEndsTheThreadCleanly)
{
    std::atomic<bool> destroyed{false};
    {
        RefPtr<ThrowingThread> thread(new ThrowingThread(destroyed));
        thread->launch();
        thread->join();
        // The thread's reference has to be released even though the body threw, and before join
        // returns.
        EXPECT_EQ(thread->getRefCount(), 1);
    }
    EXPECT_TRUE(destroyed.load());
}

// Takes one off a shared counter when it is destroyed; the empty body makes the end of the thread
// race with the owner's release.
class CountingThread : public MyThread
{
public:
    explicit CountingThread(std::atomic<int>& n_) : n(n_) {}
    ~CountingThread() override { n.fetch_sub(1); }
    void run() override {}
    std::atomic<int>& n;
};

// Many short threads dropped by their owners at once: each is deleted exactly
// once, by whichever release comes last.
TEST(ThreadStressTest, ManySelfDeletingThreads)
{
    const int num = 200;
    // Starts at the full number and falls by one for each destructor, so a missed deletion keeps
    // it above zero and a repeated one takes it below.
    std::atomic<int> alive{num};
    for (int i = 0; i < num; ++i)
    {
        RefPtr<CountingThread> thread(new CountingThread(alive));
        thread->launch();
        // Even indices join and odd ones do not, giving 100 threads of each kind.
        if (i % 2 == 0)
            thread->join(); // a mix of joined and never-joined threads
    }
    ASSERT_TRUE(waitUntil([&] { return alive.load() == 0; }, 20.0));
    // Read once more after the wait, because a surplus deletion could still push the counter below
    // zero.
    EXPECT_EQ(alive.load(), 0);
}

} // namespace
