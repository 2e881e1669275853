/*
 * Forwards locking to a heap-allocated engine mutex that lives as long as its handle.
 */
#include "api/host/Mutex.h"

#include "foundation/Mutex.h"

namespace Vestra
{

Mutex::Mutex() : mutex(new ::Mutex()) {}

Mutex::~Mutex()
{
    delete mutex;
}

void Mutex::lock()
{
    mutex->acquire();
}

void Mutex::unlock()
{
    mutex->release();
}

} // namespace Vestra
