#pragma once

#include "renderer/film/Splatter.h"

#include <cstdint>

class MasterBuffer;

// One renderer's batch of splats on their way to the film. Batching lets the film's imageMutex
// be taken once per flush instead of once per splat. Belongs to one renderer; never shared.
class SplatBuffer
{
public:
    // Flushes once capacity splats are stored (a capacity of 0 counts as 1), with room for as
    // many again while the film is busy (16-byte aligned), none stored. Throws std::bad_alloc
    // when the storage cannot be had.
    SplatBuffer(uint32_t capacity, MasterBuffer& buffer);
    ~SplatBuffer();
    SplatBuffer(const SplatBuffer&) = delete;
    SplatBuffer& operator=(const SplatBuffer&) = delete;

    void clear() { count = 0; }

    // Stores the splat, flushing first when capacity splats are stored. While another thread
    // holds the film, the splats go on into the spare room and the flush is tried again every
    // RETRY_STRIDE of them; only a full room waits for the film. Another thread's splats may so
    // land between two flushes of this one, which no pixel's sum can tell apart beyond rounding.
    void append(const Splat& s, Splatter& splatter)
    {
        if (count >= capacity && (count == room || ((count - capacity) % RETRY_STRIDE) == 0))
        {
            if (count == room)
                flush(splatter);
            else
                tryFlush(splatter);
        }
        splats[count++] = s;
    }

    // Hands every stored splat to the splatter under the film's imageMutex, then empties the
    // buffer. The mutex is released also when the splatter throws; the splats then stay stored.
    void flush(Splatter& splatter);

    // The flush, when the film's imageMutex is free; otherwise nothing changes. Whether the
    // splats went out.
    bool tryFlush(Splatter& splatter);

    // Seconds the flushes of this buffer waited for the film's imageMutex while another thread
    // held it (an uncontended flush adds nothing and reads no clock).
    double getLockWaitSeconds() const { return lock_wait_seconds; }

    uint32_t getCapacity() const { return capacity; }
    uint32_t getCount() const { return count; }
    const Splat* getSplats() const { return splats; }

private:
    static constexpr uint32_t RETRY_STRIDE = 64;

    void splatHeld(Splatter& splatter);

    Splat* splats;
    uint32_t capacity;
    uint32_t room; // storage in splats: twice the capacity
    uint32_t count;
    MasterBuffer* target;
    double lock_wait_seconds;
};
