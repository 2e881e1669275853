#pragma once

#include <pthread.h>

// Recursive mutex: the thread that holds it may acquire it again and must
// release it as many times. The whole engine relies on that (for instance a
// task manager without workers runs tasks while holding its own mutex).
class Mutex
{
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void acquire() { pthread_mutex_lock(&mutex); }
    void release() { pthread_mutex_unlock(&mutex); }

    pthread_mutex_t mutex;
};
