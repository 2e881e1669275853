#pragma once

#include "renderer/film/Splatter.h"

#include <cstdint>

class MasterBuffer;

// One renderer's batch of splats on their way to the film. Batching lets the film's imageMutex
// be taken once per flush instead of once per splat. Belongs to one renderer; never shared.
class SplatBuffer
{
public:
    // Room for capacity splats (16-byte aligned; a capacity of 0 counts as 1), none stored.
    // Throws std::bad_alloc when the storage cannot be had.
    SplatBuffer(uint32_t capacity, MasterBuffer& buffer);
    ~SplatBuffer();
    SplatBuffer(const SplatBuffer&) = delete;
    SplatBuffer& operator=(const SplatBuffer&) = delete;

    void clear() { count = 0; }

    // Stores the splat, flushing first when the buffer is full.
    void append(const Splat& s, Splatter& splatter)
    {
        if (count == capacity)
            flush(splatter);
        splats[count++] = s;
    }

    // Hands every stored splat to the splatter under the film's imageMutex, then empties the
    // buffer. The mutex is released also when the splatter throws; the splats then stay stored.
    void flush(Splatter& splatter);

    // Seconds the flushes of this buffer waited for the film's imageMutex while another thread
    // held it (an uncontended flush adds nothing and reads no clock).
    double getLockWaitSeconds() const { return lock_wait_seconds; }

    uint32_t getCapacity() const { return capacity; }
    uint32_t getCount() const { return count; }
    const Splat* getSplats() const { return splats; }

private:
    Splat* splats;
    uint32_t capacity;
    uint32_t count;
    MasterBuffer* target;
    double lock_wait_seconds;
};
