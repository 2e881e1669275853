/*
 * Stores splats in an aligned array and passes them to a splatter under the film's lock, timing
 * only contended waits.
 */
#include "renderer/film/SplatBuffer.h"

#include "foundation/AlignedAlloc.h"
#include "foundation/Clock.h"
#include "foundation/Mutex.h"
#include "renderer/film/MasterBuffer.h"

#include <pthread.h>

// A capacity of 0 must become 1: append would otherwise flush and then write past the end. Only
// the film's address is kept, so the film must outlive the buffer.
SplatBuffer::SplatBuffer(uint32_t capacity_, MasterBuffer& buffer)
    : splats(nullptr), capacity(capacity_ > 0 ? capacity_ : 1), count(0), target(&buffer),
      lock_wait_seconds(0.0)
{
    splats = static_cast<Splat*>(alignedMalloc(sizeof(Splat) * (size_t)capacity, 16));
}

SplatBuffer::~SplatBuffer()
{
    alignedFree(splats);
}

void SplatBuffer::flush(Splatter& splatter)
{
    Mutex& mutex = target->imageMutex;
    if (pthread_mutex_trylock(&mutex.mutex) != 0)
    {
        const double start = Clock::getMonotonicSeconds();
        mutex.acquire();
        lock_wait_seconds += Clock::getMonotonicSeconds() - start;
    }
    // Held once now, released on every way out.
    struct Release
    {
        Mutex& mutex;
        ~Release() { mutex.release(); }
    } release{mutex};
    splatter.splat(splats, count, target->getLayerBuffers());
    count = 0;
}
