/*
 * Exercises TaskManager with real threads: how ranges are split, who runs tasks, what waiting and
 * destruction guarantee, and how failures surface. The task classes share one pattern: they hold
 * references to a record owned by the test, run() writes into it under a mutex or through atomics,
 * and the test reads it once waiting, joining or destroying the manager has ended the writes.
 * Records therefore have to outlive the tasks that point at them. Zero workers appears throughout
 * as a special case, because tasks then run on the thread that waits.
 */
#include "foundation/Exception.h"
#include "foundation/PlatformUtils.h"
#include "foundation/RefPtr.h"
#include "foundation/Task.h"
#include "foundation/TaskManager.h"
#include "foundation/TaskRunnerThread.h"
#include "tests/foundation/ThreadTestUtils.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using ThreadTestUtils::Gate;
using ThreadTestUtils::ThreadCreationFailure;

namespace
{

// Shared record of the ranges that the tasks of one runParallelForTasks call
// were given.
struct RangeRecord
{
    // Guards ranges while tasks on different workers append. The tests read ranges without it,
    // after runParallelForTasks has returned.
    std::mutex m;
    std::vector<std::pair<size_t, size_t>> ranges;
};

// Does no work on its range; it only reports the half-open [begin, end) it was constructed with,
// so the split itself can be compared.
class RecordRangeTask : public Vestra::Task
{
public:
    RecordRangeTask(RangeRecord& record_, size_t begin_, size_t end_)
        : record(record_), begin(begin_), end(end_)
    {
    }
    void run(size_t) override
    {
        std::lock_guard<std::mutex> lock(record.m);
        record.ranges.push_back({begin, end});
    }
    RangeRecord& record;
    size_t begin, end;
};

struct RangeCase
{
    size_t workers, begin, end;
    // In ascending order, since the test sorts what was recorded before comparing.
    std::vector<std::pair<size_t, size_t>> expected;
};

TEST(TaskManagerTest, RunParallelForTasksSplitsIntoContiguousChunks)
{
    // The chunk size is the item count divided by the number of tasks, rounded up. For 10 items
    // and 4 workers that is 3, leaving one item for the last chunk; for 9 items it is also 3, so
    // three chunks already cover everything.
    const RangeCase cases[] = {
        {4, 0, 10, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        {4, 0, 9, {{0, 3}, {3, 6}, {6, 9}}}, // the fourth chunk is empty: no task
        {8, 0, 3, {{0, 1}, {1, 2}, {2, 3}}}, // never more tasks than items
        {4, 5, 13, {{5, 7}, {7, 9}, {9, 11}, {11, 13}}},
        {3, 0, 1, {{0, 1}}},
        {0, 0, 10, {{0, 10}}}, // no workers: one task on the caller
        {1, 2, 7, {{2, 7}}},
        {4, 10, 10, {}}, // empty range
        {4, 10, 3, {}},  // reversed range
    };
    for (const RangeCase& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.workers << " workers, [" << c.begin << ", " << c.end << ")");
        TaskManager manager(c.workers);
        RangeRecord record;
        manager.runParallelForTasks<RecordRangeTask>(record, c.begin, c.end);
        // Workers finish in no fixed order, so the records are sorted first. Comparing whole
        // vectors then catches gaps, overlaps and duplicates alike.
        std::sort(record.ranges.begin(), record.ranges.end());
        EXPECT_EQ(record.ranges, c.expected);
        EXPECT_TRUE(manager.areAllTasksComplete());
    }
}

TEST(TaskManagerTest, RunParallelForTasksNearTheTopOfTheIndexRange)
{
    // Six items over four workers give chunks of 2, so a fourth chunk would begin at top, and its
    // end, top + 2, would wrap round to 1. The expected result is three chunks with no wrapped
    // bound.
    const size_t top = std::numeric_limits<size_t>::max();
    TaskManager manager(4);
    RangeRecord record;
    manager.runParallelForTasks<RecordRangeTask>(record, top - 6, top);
    std::sort(record.ranges.begin(), record.ranges.end());
    const std::vector<std::pair<size_t, size_t>> expected = {
        {top - 6, top - 4}, {top - 4, top - 2}, {top - 2, top}};
    EXPECT_EQ(record.ranges, expected);
}

// Records the order in which tasks run, their thread index and thread.
struct RunLog
{
    std::mutex m;
    std::vector<int> order;
    std::vector<size_t> indices;
    std::vector<pthread_t> threads;

    // The three vectors grow together under one lock, so entry i of each describes the same run.
    void add(int id, size_t index)
    {
        std::lock_guard<std::mutex> lock(m);
        order.push_back(id);
        indices.push_back(index);
        threads.push_back(pthread_self());
    }
};

// Logs its id and, when add_to is set, queues a plain LogTask carrying child_id. The child gets no
// manager of its own, so the chain ends after one generation.
class LogTask : public Vestra::Task
{
public:
    LogTask(RunLog& log_, int id_, TaskManager* add_to_ = nullptr, int child_id_ = -1)
        : log(log_), id(id_), add_to(add_to_), child_id(child_id_)
    {
    }
    void run(size_t thread_index) override
    {
        // Logged before the child is queued; otherwise another worker could run the child and log
        // it ahead of its parent.
        log.add(id, thread_index);
        if (add_to)
            add_to->addTask(new LogTask(log, child_id));
    }
    RunLog& log;
    int id;
    TaskManager* add_to;
    int child_id;
};

TEST(TaskManagerTest, WithoutWorkersTheWaiterRunsTasksAndTheirChildrenInOrder)
{
    TaskManager manager(0);
    EXPECT_EQ(manager.getNumThreads(), 0u);
    RunLog log;
    manager.addTask(new LogTask(log, 1, &manager, 4));
    manager.addTask(new LogTask(log, 2, &manager, 5));
    manager.addTask(new LogTask(log, 3));
    EXPECT_TRUE(log.order.empty()); // nothing runs before the wait
    EXPECT_FALSE(manager.areAllTasksComplete());

    manager.waitForTasksToComplete();

    // Tasks 1 and 2 queue 4 and 5 while 3 is still waiting, so the children land behind it: first
    // in, first out.
    EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3, 4, 5}));
    for (size_t i = 0; i < log.order.size(); ++i)
    {
        EXPECT_EQ(log.indices[i], 0u);
        // With no workers, the thread that called wait has to be the one that ran each task, under
        // index 0.
        EXPECT_TRUE(pthread_equal(log.threads[i], pthread_self()));
    }
    EXPECT_TRUE(manager.areAllTasksComplete());
}

TEST(TaskManagerTest, WaitWithNothingAddedReturnsAtOnce)
{
    for (size_t workers : {0, 3})
    {
        TaskManager manager(workers);
        manager.waitForTasksToComplete();
        EXPECT_TRUE(manager.areAllTasksComplete());
    }
}

TEST(TaskManagerTest, WorkersWaitForTasksThatTasksAdd)
{
    TaskManager manager(3);
    RunLog log;
    std::vector<RefPtr<Vestra::Task>> tasks;
    for (int i = 0; i < 10; ++i)
        tasks.push_back(new LogTask(log, i, &manager, 100 + i));
    // Ten parents each add one child while running, so this call has to wait for tasks that did
    // not exist when it started.
    manager.runTasks(tasks.data(), tasks.size());
    EXPECT_EQ(log.order.size(), 20u); // the children are counted before their parents finish
    for (size_t index : log.indices)
        EXPECT_LT(index, 3u);
}

class SleepCountTask : public Vestra::Task
{
public:
    SleepCountTask(std::atomic<int>& n_, int sleep_ms_) : n(n_), sleep_ms(sleep_ms_) {}
    void run(size_t) override
    {
        if (sleep_ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
        n.fetch_add(1);
    }
    std::atomic<int>& n;
    int sleep_ms;
};

TEST(TaskManagerTest, DestructionRunsEveryQueuedTaskFirst)
{
    // Declared outside the inner scope because tasks still increment it while the manager is being
    // destroyed.
    std::atomic<int> n{0};
    {
        TaskManager manager(1);
        // Keeps the only worker busy for 100 ms, so the 20 tasks behind it are normally still
        // queued when the destructor begins. All 1 + 20 must still run.
        manager.addTask(new SleepCountTask(n, 100));
        for (int i = 0; i < 20; ++i)
            manager.addTask(new SleepCountTask(n, 0));
    }
    EXPECT_EQ(n.load(), 21);
}

TEST(TaskManagerTest, NamesAndWorkerCounts)
{
    EXPECT_EQ(Vestra::TaskRunnerThread::makeThreadName("MainWindow task_manager", 0),
              "MainWindow task_manager thread 0");
    EXPECT_EQ(Vestra::TaskRunnerThread::makeThreadName("task manager", 12),
              "task manager thread 12");

    TaskManager unnamed(2);
    EXPECT_EQ(unnamed.getName(), "task manager");
    EXPECT_EQ(unnamed.getNumThreads(), 2u);

    TaskManager named("MainWindow task_manager", 1);
    EXPECT_EQ(named.getName(), "MainWindow task_manager");

    // The largest size_t asks for one worker per logical processor. Converting -1 to size_t gives
    // the same value, so both spellings must agree.
    TaskManager all(std::numeric_limits<size_t>::max());
    EXPECT_EQ(all.getNumThreads(), (size_t)PlatformUtils::getNumLogicalProcessors());
    TaskManager all_from_minus_one((size_t)-1);
    EXPECT_EQ(all_from_minus_one.getNumThreads(), all.getNumThreads());
}

TEST(TaskManagerTest, WorkerThatCannotStartFailsTheConstructor)
{
    // Set up ahead of the manager, whose constructor is what has to fail, and outside the try
    // block so that it still exists in the handler.
    ThreadCreationFailure failure;
    try
    {
        TaskManager manager(3);
        FAIL() << "no exception";
    }
    catch (MyThreadExcep& e)
    {
        EXPECT_TRUE(ThreadTestUtils::isCreationFailureMessage(e.what())) << e.what();
    }
}

class ThrowingTask : public Vestra::Task
{
public:
    void run(size_t) override { throw Vestra::Exception("task failed"); }
};

// A task that throws against its contract still counts as finished, and its
// worker goes on with the queue.
TEST(TaskManagerTest, ThrowingTaskCountsAsFinished)
{
    // With 0 workers the waiting thread runs the throwing task itself, so the exception must not
    // escape from waitForTasksToComplete. With 1 worker, the same thread must survive to run the
    // next task.
    for (size_t workers : {0, 1})
    {
        TaskManager manager(workers);
        std::atomic<int> n{0};
        manager.addTask(new ThrowingTask());
        manager.addTask(new SleepCountTask(n, 0));
        manager.waitForTasksToComplete();
        EXPECT_EQ(n.load(), 1);
        EXPECT_TRUE(manager.areAllTasksComplete());
    }
}

// Sums its range of values into its own slot of the shared record.
struct SumJob
{
    const std::vector<int>* values;
    // Shared by all tasks of one job, hence atomic; the order in which partial sums arrive does
    // not matter.
    std::atomic<long long> total{0};
};

class SumTask : public Vestra::Task
{
public:
    SumTask(SumJob& job_, size_t begin_, size_t end_) : job(job_), begin(begin_), end(end_) {}
    void run(size_t) override
    {
        // Summed locally so that each task touches the shared atomic only once.
        long long s = 0;
        for (size_t i = begin; i < end; ++i)
            s += (*job.values)[i];
        job.total.fetch_add(s);
    }
    SumJob& job;
    size_t begin, end;
};

// A task whose body runs a parallel sum on another manager (or its own).
struct NestedJob
{
    TaskManager* inner;
    const std::vector<int>* values;
    std::atomic<int> correct{0};
};

// Each index in its range is one complete parallel sum, started and waited for from inside a
// running task.
class NestedTask : public Vestra::Task
{
public:
    NestedTask(NestedJob& job_, size_t begin_, size_t end_) : job(job_), begin(begin_), end(end_) {}
    void run(size_t) override
    {
        for (size_t k = begin; k < end; ++k)
        {
            // Lives on this stack frame while SumTasks refer to it, which relies on
            // runParallelForTasks returning only after the last of them has finished.
            SumJob sum;
            sum.values = job.values;
            job.inner->runParallelForTasks<SumTask>(sum, 0, job.values->size());
            // The values 0 to 999 add up to 499500; a smaller total means that the wait returned
            // before some chunk was added.
            if (sum.total.load() == 1000LL * 999 / 2)
                job.correct.fetch_add(1);
        }
    }
    NestedJob& job;
    size_t begin, end;
};

std::vector<int> zeroTo999()
{
    std::vector<int> v(1000);
    for (int i = 0; i < 1000; ++i)
        v[i] = i;
    return v;
}

TEST(TaskManagerTest, TasksWaitingOnAnotherManagerDoNotDeadlock)
{
    const std::vector<int> values = zeroTo999();
    for (size_t inner_workers : {0, 1, 3})
    {
        SCOPED_TRACE(inner_workers);
        TaskManager outer(4);
        TaskManager inner(inner_workers);
        NestedJob job;
        job.inner = &inner;
        job.values = &values;
        // Forty indices over four workers make four tasks of ten, so several outer workers can be
        // waiting on inner at once. When inner has no workers, those waiting threads must do the
        // sums.
        outer.runParallelForTasks<NestedTask>(job, 0, 40);
        EXPECT_EQ(job.correct.load(), 40);
    }
}

// Every worker of a manager runs a task that waits on that same manager: the
// waiters must run the queued work themselves instead of waiting for ever.
TEST(TaskManagerTest, TasksWaitingOnTheirOwnManagerDoNotDeadlock)
{
    const std::vector<int> values = zeroTo999();
    for (size_t workers : {1, 2, 4})
    {
        SCOPED_TRACE(workers);
        TaskManager manager(workers);
        NestedJob job;
        job.inner = &manager;
        job.values = &values;
        // With one worker, a single task covers all 12 indices and its sums queue up behind it on
        // the only worker. With four, each worker can hold a task of three indices.
        manager.runParallelForTasks<NestedTask>(job, 0, 12);
        EXPECT_EQ(job.correct.load(), 12);
        EXPECT_TRUE(manager.areAllTasksComplete());
    }
}

// A task run by the waiter of a manager without workers waits on a manager
// whose task adds work to the first one. Holding the first manager's count
// mutex while running would block that addTask for ever.
class AddToCallerManagerTask : public Vestra::Task
{
public:
    AddToCallerManagerTask(TaskManager& target_, RunLog& log_) : target(target_), log(log_) {}
    void run(size_t) override { target.addTask(new LogTask(log, 2)); }
    TaskManager& target;
    RunLog& log;
};

class WaitOnOtherTask : public Vestra::Task
{
public:
    WaitOnOtherTask(TaskManager& self_, TaskManager& other_, RunLog& log_)
        : self(self_), other(other_), log(log_)
    {
    }
    void run(size_t) override
    {
        // Logged before anything is handed to the other manager, so 1 always precedes the 2 logged
        // by the task that comes back.
        log.add(1, 0);
        other.addTask(new AddToCallerManagerTask(self, log));
        other.waitForTasksToComplete();
    }
    TaskManager& self;
    TaskManager& other;
    RunLog& log;
};

TEST(TaskManagerTest, TaskOfAWorkerlessManagerWaitsOnAManagerThatAddsBack)
{
    TaskManager caller_run(0);
    TaskManager workers(2);
    RunLog log;
    caller_run.addTask(new WaitOnOtherTask(caller_run, workers, log));
    caller_run.waitForTasksToComplete();
    // The second task is queued before the wait on the other manager ends, hence while the first
    // is still running, so the outer wait must pick it up too.
    EXPECT_EQ(log.order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(caller_run.areAllTasksComplete());
}

// Several threads add to and wait on one manager at once; each wait returns
// only when everything added so far is done, so each caller's own sums are
// complete after its wait.
TEST(TaskManagerStressTest, ConcurrentCallersShareOneManager)
{
    const std::vector<int> values = zeroTo999();
    for (size_t workers : {0, 4})
    {
        SCOPED_TRACE(workers);
        TaskManager manager(workers);
        std::atomic<int> correct{0};
        std::vector<std::thread> callers;
        for (int c = 0; c < 4; ++c)
            callers.emplace_back(
                [&]
                {
                    for (int r = 0; r < 50; ++r)
                    {
                        // Private to one call, although tasks from all four callers mix in the
                        // manager's queue; a wrong total points to a wait that ended early.
                        SumJob sum;
                        sum.values = &values;
                        manager.runParallelForTasks<SumTask>(sum, 0, values.size());
                        if (sum.total.load() == 1000LL * 999 / 2)
                            correct.fetch_add(1);
                    }
                });
        // The lambdas capture this iteration's locals by reference, so the threads must be joined
        // before those go out of scope. Four callers times 50 rounds gives 200.
        for (std::thread& t : callers)
            t.join();
        EXPECT_EQ(correct.load(), 200);
        EXPECT_TRUE(manager.areAllTasksComplete());
    }
}

// Runs on thread index 0 must never overlap, even with several callers
// waiting on a manager without workers at once: tasks may keep per-index
// scratch state.
class ExclusiveIndexTask : public Vestra::Task
{
public:
    ExclusiveIndexTask(std::atomic<int>& in_use_, std::atomic<bool>& overlap_)
        : in_use(in_use_), overlap(overlap_)
    {
    }
    void run(size_t thread_index) override
    {
        // fetch_add returns the previous value: a run that starts while another is between here
        // and the fetch_sub sees 1 instead of 0 and records the overlap.
        if (thread_index != 0 || in_use.fetch_add(1) != 0)
            overlap.store(true);
        // Stretches the time spent inside, so that a second concurrent run would be likely to show
        // up.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        in_use.fetch_sub(1);
    }
    std::atomic<int>& in_use;
    std::atomic<bool>& overlap;
};

TEST(TaskManagerStressTest, CallersOfAWorkerlessManagerRunTasksOneAtATime)
{
    TaskManager manager(0);
    std::atomic<int> in_use{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back(
            [&]
            {
                for (int r = 0; r < 20; ++r)
                {
                    manager.addTask(new ExclusiveIndexTask(in_use, overlap));
                    manager.addTask(new ExclusiveIndexTask(in_use, overlap));
                    // Each caller waits on the shared queue, so it may run tasks that other
                    // callers added as well as its own two.
                    manager.waitForTasksToComplete();
                }
            });
    for (std::thread& t : callers)
        t.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_TRUE(manager.areAllTasksComplete());
}

TEST(TaskManagerStressTest, ManyShortLivedManagers)
{
    std::atomic<int> n{0};
    for (int i = 0; i < 30; ++i)
    {
        TaskManager manager(3);
        for (int k = 0; k < 10; ++k)
            manager.addTask(new SleepCountTask(n, 0));
        // Even rounds wait first and then destroy an idle manager; odd rounds go straight to the
        // destructor, perhaps with tasks still queued. Both must complete all ten tasks.
        if (i % 2 == 0)
            manager.waitForTasksToComplete();
    }
    EXPECT_EQ(n.load(), 300);
}

class KeepResultTask : public Vestra::Task
{
public:
    void run(size_t) override { result = 42; }
    // A plain int, not atomic: the test reads it only after the wait, which has to make the
    // worker's write visible.
    int result = 0;
};

// A waiter that returns owns its tasks alone: a worker that still held one would keep the
// task's results (decoded textures, say) alive behind the caller's back.
TEST(TaskManagerTest, WorkersLetGoOfTasksBeforeTheyCountAsFinished)
{
    TaskManager manager(4);
    // A worker releasing its reference slightly late would show only in a brief window after the
    // wait, so the check is repeated many times.
    for (int round = 0; round < 5000; ++round)
    {
        std::vector<RefPtr<KeepResultTask>> tasks;
        for (int i = 0; i < 4; ++i)
        {
            tasks.push_back(RefPtr<KeepResultTask>(new KeepResultTask()));
            // Passes a second reference to the manager while the vector keeps the first. After the
            // wait, only the vector's may remain, which is the count of 1 checked below.
            manager.addTask(RefPtr<Vestra::Task>(tasks.back()));
        }
        manager.waitForTasksToComplete();
        for (const RefPtr<KeepResultTask>& t : tasks)
        {
            ASSERT_EQ(t->result, 42);
            ASSERT_EQ(t->getRefCount(), 1) << "round " << round;
        }
    }
}

} // namespace
