#pragma once

#include "foundation/ThreadSafeRefCounted.h"

#include <pthread.h>

#include <atomic>
#include <string>

class MyThreadExcep
{
public:
    explicit MyThreadExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// A POSIX thread running the body run(). Always held through RefPtr: while the
// thread runs it holds a reference to its own object, so the owner may drop
// its RefPtr at any time, and whichever release is last deletes the object
// (possibly on the thread itself, after run has returned).
class MyThread : public ThreadSafeRefCounted
{
public:
    enum Priority
    {
        Priority_Normal,
        Priority_BelowNormal
    };

    MyThread();
    // Detaches a thread that was launched and never joined.
    virtual ~MyThread();
    MyThread(const MyThread&) = delete;
    MyThread& operator=(const MyThread&) = delete;

    // The thread's body. It must not let an exception escape.
    virtual void run() = 0;

    // Starts the thread. Throws MyThreadExcep when the thread cannot be created.
    void launch();

    // Waits for the thread to end. Only the first call waits; later ones
    // return at once, since a POSIX thread can be joined only once.
    void join();

    // Always throws MyThreadExcep: the priority cannot be changed after
    // creation on this platform. Callers treat it as a warning.
    void setPriority(Priority priority);

private:
    static void* threadEntry(void* arg);

    pthread_t thread_handle;
    bool launched;
    std::atomic<bool> joined;
    // Set on the thread itself when its own final release deletes the object,
    // so the destructor detaches pthread_self rather than reading thread_handle.
    bool deleting_on_own_thread;
};
