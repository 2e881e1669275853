/*
 * Runs real threads through a thread manager and watches them by counters, reference counts and
 * elapsed time. addThread puts a thread in the manager's set and launches it; the thread leaves
 * the set when it ends, or when killThreadsBlocking or the manager's destructor sends it a
 * KillThreadMessage and waits. The test threads either end at once or serve their queue until that
 * message comes. Counters and gates are held by reference, so they are declared before the manager
 * and outlive its threads. The last groups test the timed wait that a kill message can cut short,
 * and a mix of both thread kinds killed together.
 */
#include "foundation/KillThreadMessage.h"
#include "foundation/MessageableThread.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "tests/foundation/ThreadTestUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using ThreadTestUtils::Gate;
using ThreadTestUtils::secondsSince;
using ThreadTestUtils::ThreadCreationFailure;
using ThreadTestUtils::waitUntil;

namespace
{

using SteadyClock = std::chrono::steady_clock;

// Serves its queue until a KillThreadMessage arrives, then lingers a little so
// that a join which does not wait would be noticed.
class ServingThread : public MessageableThread
{
public:
    // Both arguments are kept by reference or pointer and must outlive the thread. Without a gate
    // the thread serves its queue immediately.
    ServingThread(std::atomic<int>& finished_, Gate* before_serving_ = nullptr)
        : finished(finished_), before_serving(before_serving_)
    {
    }

    void doRun() override
    {
        // While the gate is shut the queue stays untouched, so a test can count the references its
        // messages hold.
        if (before_serving)
            before_serving->wait();
        while (true)
        {
            // Declared inside the loop so that the reference is dropped at the end of each turn.
            RefPtr<ThreadMessage> msg;
            getMessageQueue().dequeue(msg);
            if (dynamic_cast<KillThreadMessage*>(msg.getPointer()))
                break;
            // Counted before msg goes out of scope, so once a message's reference count has fallen
            // back, the count here is already up to date.
            num_other_messages.fetch_add(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Raised as the last step, so a full count means that doRun got to its end in every
        // thread.
        finished.fetch_add(1);
    }

    // Just records the call and does not stop anything; doRun ends through the message alone.
    void kill() override { kill_calls.fetch_add(1); }

    std::atomic<int>& finished;
    Gate* before_serving;
    std::atomic<int> num_other_messages{0};
    std::atomic<int> kill_calls{0};
};

// Stands for threads that are gone before, or just while, the manager tries to kill them.
class EndAtOnceThread : public MessageableThread
{
public:
    void doRun() override {}
};

TEST(ThreadManagerTest, KillThreadsBlockingJoinsEveryThread)
{
    std::atomic<int> finished{0};
    ThreadManager manager;
    std::vector<RefPtr<ServingThread>> threads;
    for (int i = 0; i < 5; ++i)
    {
        // Our own reference keeps the object alive after the manager lets go, so its counters can
        // be read below.
        threads.push_back(new ServingThread(finished));
        manager.addThread(threads.back());
    }
    EXPECT_EQ(manager.getNumThreads(), 5);

    manager.killThreadsBlocking();

    EXPECT_EQ(finished.load(), 5);
    EXPECT_EQ(manager.getNumThreads(), 0);
    for (const RefPtr<ServingThread>& t : threads)
    {
        EXPECT_EQ(t->kill_calls.load(), 1);
        EXPECT_EQ(t->getRefCount(), 1); // only ours: the set and the thread let go
    }
}

TEST(ThreadManagerTest, KillThreadsBlockingReturnsAtOnceWhenThreadsAlreadyEnded)
{
    ThreadManager manager;
    for (int i = 0; i < 4; ++i)
        manager.addThread(new EndAtOnceThread());
    // Ended threads remove themselves from the set, but at a time of their own, so the test has to
    // poll.
    ASSERT_TRUE(waitUntil([&] { return manager.getNumThreads() == 0; }, 10.0));

    const auto start = SteadyClock::now();
    manager.killThreadsBlocking();
    EXPECT_LT(secondsSince(start), 0.5);
}

TEST(ThreadManagerTest, EnqueueMessageSharesOneMessageAmongAllQueues)
{
    std::atomic<int> finished{0};
    // Declared before the manager and so destroyed after it, when no thread can still be waiting
    // on it.
    Gate serve;
    ThreadManager manager;
    std::vector<RefPtr<ServingThread>> threads;
    for (int i = 0; i < 3; ++i)
    {
        threads.push_back(new ServingThread(finished, &serve));
        manager.addThread(threads.back());
    }

    RefPtr<ThreadMessage> msg(new ThreadMessage());
    manager.enqueueMessage(msg);
    EXPECT_EQ(msg->getRefCount(), 4); // three queues and ours

    // Must come before the kill below: a thread held at the gate would not reach its kill message,
    // and the join would not return.
    serve.open();
    // A count of 1 means that all three threads have finished with the message, which makes the
    // counters safe to compare.
    ASSERT_TRUE(waitUntil([&] { return msg->getRefCount() == 1; }, 10.0));
    for (const RefPtr<ServingThread>& t : threads)
        EXPECT_EQ(t->num_other_messages.load(), 1);
    manager.killThreadsBlocking();
}

TEST(ThreadManagerTest, DestructionKillsAndJoins)
{
    std::atomic<int> finished{0};
    {
        ThreadManager manager;
        for (int i = 0; i < 3; ++i)
            manager.addThread(new ServingThread(finished));
    }
    EXPECT_EQ(finished.load(), 3);
}

TEST(ThreadManagerTest, ThreadOwnedOnlyByTheManagerIsDeletedWhenItEnds)
{
    struct Probe : public MessageableThread
    {
        explicit Probe(std::atomic<bool>& d) : destroyed(d) {}
        ~Probe() override { destroyed.store(true); }
        void doRun() override {}
        std::atomic<bool>& destroyed;
    };
    std::atomic<bool> destroyed{false};
    ThreadManager manager;
    manager.addThread(new Probe(destroyed));
    ASSERT_TRUE(waitUntil([&] { return destroyed.load(); }, 10.0));
    // No polling is needed here: the object could be destroyed only after the set had given up its
    // reference.
    EXPECT_EQ(manager.getNumThreads(), 0);
}

TEST(ThreadManagerTest, FailedLaunchLeavesTheThreadOutOfTheSet)
{
    ThreadManager manager;
    RefPtr<EndAtOnceThread> thread(new EndAtOnceThread());
    {
        // The inner scope restores the default thread attributes before the test goes on.
        ThreadCreationFailure failure;
        try
        {
            manager.addThread(thread);
            FAIL() << "no exception";
        }
        catch (MyThreadExcep& e)
        {
            EXPECT_TRUE(ThreadTestUtils::isCreationFailureMessage(e.what())) << e.what();
        }
    }
    EXPECT_EQ(manager.getNumThreads(), 0);
    EXPECT_EQ(thread->getRefCount(), 1);
    // Has to return without waiting for the thread that did not start.
    manager.killThreadsBlocking();
}

TEST(ThreadMessageTest, ClassNames)
{
    RefPtr<ThreadMessage> base(new ThreadMessage());
    RefPtr<ThreadMessage> kill(new KillThreadMessage());
    EXPECT_EQ(base->className(), "ThreadMessage");
    EXPECT_EQ(kill->className(), "KillThreadMessage");
}

// A thread that runs one waitForPeriodOrKill and reports how it went.
class PeriodThread : public MessageableThread
{
public:
    PeriodThread(double period_, bool keep_running_initially)
        : period(period_), keep_running(keep_running_initially)
    {
    }

    void doRun() override
    {
        // Opened before the clock starts and before the wait, so a waiter knows only that doRun
        // has begun. A message sent that early stays in the queue until the wait picks it up.
        started.open();
        const auto start = SteadyClock::now();
        waitForPeriodOrKill(keep_running, period);
        elapsed = secondsSince(start);
    }

    const double period;
    // Neither this nor elapsed is atomic; the tests read them only after join(), which orders the
    // reads after the thread's writes.
    bool keep_running;
    double elapsed = -1;
    Gate started;
};

TEST(ThreadMessageableTest, WaitForPeriodOrKillReturnsAtOnceWhenNotRunning)
{
    RefPtr<PeriodThread> thread(new PeriodThread(10.0, false));
    thread->launch();
    thread->join();
    EXPECT_LT(thread->elapsed, 0.05);
    EXPECT_FALSE(thread->keep_running);
}

TEST(ThreadMessageableTest, WaitForPeriodOrKillWaitsThePeriod)
{
    RefPtr<PeriodThread> thread(new PeriodThread(0.3, true));
    thread->launch();
    thread->join();
    // The lower bound sits 10 ms under the 0.3 s period; the upper one leaves room for a busy
    // machine.
    EXPECT_GE(thread->elapsed, 0.29);
    EXPECT_LT(thread->elapsed, 1.5);
    EXPECT_TRUE(thread->keep_running);
}

TEST(ThreadMessageableTest, KillMessageEndsTheWaitAndOtherMessagesAreDropped)
{
    RefPtr<PeriodThread> thread(new PeriodThread(30.0, true));
    thread->launch();
    thread->started.wait();
    thread->getMessageQueue().enqueue(new ThreadMessage());
    // Gives the thread time to take the plain message and go back to waiting, so that the kill
    // message arrives during a resumed wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    thread->getMessageQueue().enqueue(new KillThreadMessage());
    thread->join();
    // Far below the 30 s period, so it was the kill message that ended the wait.
    EXPECT_LT(thread->elapsed, 5.0);
    EXPECT_FALSE(thread->keep_running);
    EXPECT_TRUE(thread->getMessageQueue().empty());
}

// Threads that end on their own, killed and dropped all at the same time.
TEST(ThreadStressTest, ManagerWithThreadsEndingWhileBeingKilled)
{
    for (int round = 0; round < 20; ++round)
    {
        std::atomic<int> finished{0};
        ThreadManager manager;
        for (int i = 0; i < 4; ++i)
        {
            manager.addThread(new EndAtOnceThread());
            manager.addThread(new ServingThread(finished));
        }
        manager.enqueueMessage(new ThreadMessage());
        manager.killThreadsBlocking();
        // Of the eight threads, just the four serving ones raise this counter.
        EXPECT_EQ(finished.load(), 4);
        EXPECT_EQ(manager.getNumThreads(), 0);
    }
}

} // namespace
