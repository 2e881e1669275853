#pragma once

#include "foundation/BlockingQueue.h"
#include "foundation/Condition.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/Task.h"
#include "foundation/TaskRunnerThread.h"

#include <cstddef>
#include <string>
#include <vector>

// A named pool of workers that take tasks from one first-in-first-out queue,
// and a count of unfinished tasks that callers wait on. Tasks start in the
// order added; with several workers they may finish in any order.
//
// With 0 workers the thread that waits runs the queued tasks itself, with
// thread index 0, one waiter at a time.
//
// Locks: num_unfinished_tasks_mutex guards only the count and is never held
// while a task runs; the queue has its own mutex. The count mutex may be held
// while taking the queue's mutex, never the other way round.
class TaskManager
{
public:
    // num_threads: the number of workers; the largest size_t value (also what
    // -1 converts to) means one per logical processor, 0 means none.
    explicit TaskManager(size_t num_threads);
    TaskManager(const std::string& name, size_t num_threads);
    // Lets every queued task run, then stops and joins the workers.
    ~TaskManager();
    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    void addTask(const RefPtr<Vestra::Task>& task);
    void addTasks(const RefPtr<Vestra::Task>* tasks, size_t n);
    void runTasks(const RefPtr<Vestra::Task>* tasks, size_t n);

    // Returns when every task added to this manager, by any thread, has
    // finished, tasks that running tasks add meanwhile included.
    //
    // Called from inside one of this manager's own tasks, it cannot wait for
    // that task itself: it then runs queued tasks on the calling worker and
    // returns when every unfinished task is one that is waiting this way.
    void waitForTasksToComplete();

    bool areAllTasksComplete();

    size_t getNumThreads() const { return threads.size(); }
    const std::string& getName() const { return name; }

    // For the workers: blocks while the queue is empty; null means stop.
    RefPtr<Vestra::Task> dequeueTask();

    // For the workers: called after each task has run.
    void taskFinished();

    // Splits [begin, end) into at most one contiguous range per worker of
    // ceil(items / tasks) items, runs a TaskType(closure, range begin, range
    // end) for each non-empty range and waits for all of them. An empty range
    // makes no task and does not wait.
    template <class TaskType, class ClosureType>
    void runParallelForTasks(ClosureType& closure, size_t begin, size_t end);

private:
    friend class Vestra::TaskRunnerThread;

    void init(size_t num_threads);
    void stopWorkers(size_t num_started);
    // Runs the task, lets go of it, then counts it finished: a waiter that returns holds the
    // task (and whatever results it keeps) alone.
    void runTaskAndFinish(RefPtr<Vestra::Task>& task, size_t thread_index);
    void runQueuedTasksOnCaller();
    void waitFromOwnWorker(size_t thread_index);

    Condition num_unfinished_tasks_cond;
    Mutex num_unfinished_tasks_mutex;
    int num_unfinished_tasks;
    // Own workers waiting on this manager from inside a task (guarded by
    // num_unfinished_tasks_mutex); the count is notified when it falls to it.
    int num_waiting_workers;
    std::string name;
    BlockingQueue<RefPtr<Vestra::Task>> tasks;
    std::vector<RefPtr<Vestra::TaskRunnerThread>> threads;
    // Serialises the runs of a manager without workers, so that thread index 0
    // stays one thread's at a time. Recursive, so a task run this way may wait
    // on its manager again.
    Mutex caller_run_mutex;
};

template <class TaskType, class ClosureType>
void TaskManager::runParallelForTasks(ClosureType& closure, size_t begin, size_t end)
{
    if (begin >= end)
        return;

    const size_t total = end - begin;
    size_t n = getNumThreads() < total ? getNumThreads() : total;
    if (n < 1)
        n = 1;
    const size_t chunk = total / n + (total % n != 0 ? 1 : 0);

    // Handing the tasks over in one batch takes the locks once and wakes the
    // workers once, which matters when the bodies are short.
    std::vector<RefPtr<Vestra::Task>> new_tasks;
    new_tasks.reserve(n);
    size_t a = begin;
    for (size_t i = 0; i < n; ++i)
    {
        const size_t b = (end - a > chunk) ? a + chunk : end;
        if (a < b)
            new_tasks.push_back(RefPtr<Vestra::Task>(new TaskType(closure, a, b)));
        a = b;
    }

    runTasks(new_tasks.data(), new_tasks.size());
}
