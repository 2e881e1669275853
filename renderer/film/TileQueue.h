#pragma once

#include "foundation/Condition.h"
#include "foundation/Lock.h"
#include "foundation/Mutex.h"
#include "foundation/RingBuffer.h"

#include <cstddef>
#include <cstdint>

// First-in-first-out queue of tile indices for the GPU passes. The GPU renderer
// takes tiles without waiting: an empty queue yields no tile.
class TileQueue
{
public:
    TileQueue() {}
    TileQueue(const TileQueue&) = delete;
    TileQueue& operator=(const TileQueue&) = delete;

    // A push onto an empty queue wakes whoever waits on the condition.
    void push(uint32_t tile)
    {
        Lock lock(mutex);
        const bool was_empty = tiles.empty();
        tiles.push_back(tile);
        if (was_empty)
            condition.notifyAll();
    }

    // False, leaving tile_out alone, when the queue is empty.
    bool tryPop(uint32_t& tile_out)
    {
        Lock lock(mutex);
        if (tiles.empty())
            return false;
        tiles.pop_front(tile_out);
        return true;
    }

    void clear()
    {
        Lock lock(mutex);
        uint32_t discarded;
        while (!tiles.empty())
            tiles.pop_front(discarded);
    }

    size_t size()
    {
        Lock lock(mutex);
        return tiles.size();
    }

private:
    RingBuffer<uint32_t> tiles;
    Mutex mutex;
    Condition condition;
};
