#pragma once

class Mutex;

namespace Vestra
{

// Handle owning one engine mutex (recursive: the thread that holds it may lock it again).
class Mutex
{
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();

private:
    ::Mutex* mutex;
};

} // namespace Vestra
