#pragma once

#include "foundation/ThreadSafeRefCounted.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace ThreadTestUtils
{

// A counted object that knows how many of its kind are alive.
class CountedItem : public ThreadSafeRefCounted
{
public:
    explicit CountedItem(int id_) : id(id_) { live.fetch_add(1); }
    ~CountedItem() override { live.fetch_sub(1); }

    const int id;
    inline static std::atomic<int> live{0};
};

// A one-shot latch that threads wait on until it is opened.
class Gate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m);
        opened = true;
        cv.notify_all();
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return opened; });
    }

    // Returns false when the gate stayed shut for timeout_s seconds.
    bool waitFor(double timeout_s)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::duration<double>(timeout_s),
                           [this] { return opened; });
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool opened = false;
};

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Polls pred until it holds or timeout_s passes; returns its last value.
template <class Pred> bool waitUntil(Pred pred, double timeout_s)
{
    const auto start = std::chrono::steady_clock::now();
    while (!pred())
    {
        if (secondsSince(start) > timeout_s)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Makes every following pthread_create with default attributes fail, by asking
// for a stack far larger than the machine can map, while it lives.
class ThreadCreationFailure
{
public:
    ThreadCreationFailure()
    {
        pthread_getattr_default_np(&saved);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, (size_t)1 << 46);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~ThreadCreationFailure()
    {
        pthread_setattr_default_np(&saved);
        pthread_attr_destroy(&saved);
    }

private:
    pthread_attr_t saved;
};

// The refusal is EAGAIN from the C library, EINVAL under valgrind.
inline bool isCreationFailureMessage(const std::string& message)
{
    return message == "Thread creation failed.  (EAGAIN)" ||
           message == "Thread creation failed.  (EINVAL)";
}

} // namespace ThreadTestUtils
