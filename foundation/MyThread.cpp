#include "foundation/MyThread.h"

#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/RefPtr.h"
#include "foundation/StringUtils.h"

#include <cxxabi.h>

#include <cerrno>
#include <exception>

MyThread::MyThread()
    : thread_handle(), launched(false), joined(false), deleting_on_own_thread(false)
{
}

MyThread::~MyThread()
{
    if (launched && !joined.load())
        pthread_detach(deleting_on_own_thread ? pthread_self() : thread_handle);
}

void MyThread::launch()
{
    // Keeps the object alive for the rest of this call even if the new thread
    // ends and releases its reference before pthread_create has returned.
    RefPtr<MyThread> keep_alive(this);

    incRefCount(); // The running thread's own reference, released by threadEntry.
    launched = true;

    const int result = pthread_create(&thread_handle, nullptr, threadEntry, this);
    if (result != 0)
    {
        launched = false;
        decRefCount(); // Cannot be the last: keep_alive still holds one.
        if (result == EINVAL)
            throw MyThreadExcep("Thread creation failed.  (EINVAL)");
        if (result == EAGAIN)
            throw MyThreadExcep("Thread creation failed.  (EAGAIN)");
        if (result == EPERM)
            throw MyThreadExcep("Thread creation failed.  (EPERM)");
        throw MyThreadExcep("Thread creation failed.  (Error code: " +
                            StringUtils::toString((int32_t)result) + ")");
    }
}

void MyThread::join()
{
    // A thread cannot wait for itself; it stays joinable (and is detached on
    // destruction) instead. A thread never launched has nothing to wait for.
    if (!launched || pthread_equal(thread_handle, pthread_self()))
        return;
    if (joined.exchange(true))
        return;
    pthread_join(thread_handle, nullptr);
}

void MyThread::setPriority(Priority /*priority*/)
{
    throw MyThreadExcep("Can't change thread priority after creation on Linux or OS X");
}

void* MyThread::threadEntry(void* arg)
{
    MyThread* thread = static_cast<MyThread*>(arg);

    // Thread bodies are required to catch their own failures. Should one escape
    // all the same, report it and end this thread normally rather than taking
    // the whole process down through std::terminate.
    try
    {
        thread->run();
    }
    catch (abi::__forced_unwind&)
    {
        throw; // Thread cancellation must be allowed to unwind.
    }
    catch (Vestra::Exception& e)
    {
        stdErrPrint("Unhandled exception in thread: " + e.what());
    }
    catch (MyThreadExcep& e)
    {
        stdErrPrint("Unhandled exception in thread: " + e.what());
    }
    catch (std::exception& e)
    {
        stdErrPrint(std::string("Unhandled exception in thread: ") + e.what());
    }
    catch (...)
    {
        stdErrPrint("Unhandled exception in thread.");
    }

    if (thread->decRefCount() == 1)
    {
        thread->deleting_on_own_thread = true;
        delete thread;
    }
    return nullptr;
}
