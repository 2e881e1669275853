#include "foundation/TaskManager.h"

#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/Lock.h"
#include "foundation/MyThread.h"
#include "foundation/PlatformUtils.h"

#include <exception>
#include <limits>

TaskManager::TaskManager(size_t num_threads) : name("task manager")
{
    init(num_threads);
}

TaskManager::TaskManager(const std::string& name_, size_t num_threads) : name(name_)
{
    init(num_threads);
}

void TaskManager::init(size_t num_threads)
{
    num_unfinished_tasks = 0;
    num_waiting_workers = 0;

    if (num_threads == std::numeric_limits<size_t>::max())
        num_threads = (uint32_t)PlatformUtils::getNumLogicalProcessors();

    threads.resize(num_threads);
    for (size_t i = 0; i < num_threads; ++i)
    {
        threads[i] = new Vestra::TaskRunnerThread(this, i);
        try
        {
            threads[i]->launch();
        }
        catch (MyThreadExcep&)
        {
            // The workers already running must not outlive this half-built
            // manager: stop and join them before passing the failure on.
            stopWorkers(i);
            threads.clear();
            throw;
        }
    }
}

TaskManager::~TaskManager()
{
    stopWorkers(threads.size());
}

void TaskManager::stopWorkers(size_t num_started)
{
    // One null per worker, behind everything still queued, so that every
    // queued task runs before the workers stop.
    for (size_t i = 0; i < num_started; ++i)
        tasks.enqueue(RefPtr<Vestra::Task>());
    for (size_t i = 0; i < num_started; ++i)
        threads[i]->join();
}

void TaskManager::addTask(const RefPtr<Vestra::Task>& task)
{
    {
        Lock lock(num_unfinished_tasks_mutex);
        num_unfinished_tasks++;
    }
    tasks.enqueue(task);
}

void TaskManager::addTasks(const RefPtr<Vestra::Task>* new_tasks, size_t n)
{
    {
        Lock lock(num_unfinished_tasks_mutex);
        num_unfinished_tasks += (int)n;
    }
    tasks.enqueueMany(new_tasks, n);
}

void TaskManager::runTasks(const RefPtr<Vestra::Task>* new_tasks, size_t n)
{
    addTasks(new_tasks, n);
    waitForTasksToComplete();
}

void TaskManager::waitForTasksToComplete()
{
    if (threads.empty())
    {
        runQueuedTasksOnCaller();
        return;
    }

    if (Vestra::TaskRunnerThread::getCurrentManager() == this)
    {
        waitFromOwnWorker(Vestra::TaskRunnerThread::getCurrentThreadIndex());
        return;
    }

    Lock lock(num_unfinished_tasks_mutex);
    while (num_unfinished_tasks != 0)
        num_unfinished_tasks_cond.wait(num_unfinished_tasks_mutex, /*infinite=*/true, 0.0);
}

void TaskManager::runQueuedTasksOnCaller()
{
    // Only this mutex is held while tasks run, not the count's, so that tasks
    // on other threads (for instance of a manager that a task here waits on)
    // can still add tasks to this manager.
    Lock run_lock(caller_run_mutex);

    // Tasks that these tasks add are picked up by the same loop. Nobody else
    // dequeues while caller_run_mutex is held, so a non-zero size means the
    // dequeue will not block.
    while (tasks.size() != 0)
    {
        RefPtr<Vestra::Task> task;
        tasks.dequeue(task);
        runTaskAndFinish(task, 0);
    }
}

void TaskManager::waitFromOwnWorker(size_t thread_index)
{
    Lock lock(num_unfinished_tasks_mutex);
    num_waiting_workers++;
    while (true)
    {
        // Help with the queue: the workers may all be waiting here.
        if (tasks.size() != 0)
        {
            RefPtr<Vestra::Task> task;
            lock.getMutex().release();
            const bool got = tasks.dequeueWithTimeout(task, 0.0);
            const bool ran = got && task.nonNull();
            if (got && task.isNull())
                tasks.enqueue(task); // A stop order for a worker; leave it for them.
            else if (ran)
                runTaskAndFinish(task, thread_index);
            lock.getMutex().acquire();
            if (!got || ran)
                continue;
        }
        if (num_unfinished_tasks <= num_waiting_workers)
            break;
        // New tasks do not signal this condition, so look at the queue again
        // every few milliseconds; finishing tasks signal it.
        num_unfinished_tasks_cond.wait(num_unfinished_tasks_mutex, /*infinite=*/false, 0.002);
    }
    num_waiting_workers--;
    // A worker waiting further up may now be released.
    num_unfinished_tasks_cond.notifyAll();
}

bool TaskManager::areAllTasksComplete()
{
    Lock lock(num_unfinished_tasks_mutex);
    return num_unfinished_tasks == 0;
}

RefPtr<Vestra::Task> TaskManager::dequeueTask()
{
    RefPtr<Vestra::Task> task;
    tasks.dequeue(task);
    return task;
}

void TaskManager::taskFinished()
{
    // Signalled under the mutex, so that race checkers (helgrind) can see which
    // lock the condition belongs to.
    Lock lock(num_unfinished_tasks_mutex);
    num_unfinished_tasks--;
    if (num_unfinished_tasks <= num_waiting_workers)
        num_unfinished_tasks_cond.notifyAll();
}

void TaskManager::runTaskAndFinish(RefPtr<Vestra::Task>& task, size_t thread_index)
{
    // Tasks must keep their failures to themselves. One that throws anyway
    // still counts as finished, so that waiters are released and the worker
    // goes on serving the queue.
    try
    {
        task->run(thread_index);
    }
    catch (Vestra::Exception& e)
    {
        stdErrPrint("Unhandled exception in task on '" + name + "': " + e.what());
    }
    catch (MyThreadExcep& e)
    {
        stdErrPrint("Unhandled exception in task on '" + name + "': " + e.what());
    }
    catch (std::exception& e)
    {
        stdErrPrint("Unhandled exception in task on '" + name + "': " + std::string(e.what()));
    }
    catch (...)
    {
        stdErrPrint("Unhandled exception in task on '" + name + "'.");
    }
    task = RefPtr<Vestra::Task>();
    taskFinished();
}
