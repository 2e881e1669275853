#pragma once

#include "foundation/Mutex.h"

#include <cstddef>
#include <cstdint>

// Blocks of one size, carved from 2 MiB slabs that are aligned to their size and, but for a pool's
// first, backed by large pages where the kernel allows. A scene may hold a million small records of one kind (scatter
// instances); from the general heap each 4 KiB page of them costs a fault when first written,
// which can take longer than making the records. Here a slab's first write costs one.
//
// Blocks are handed out from the slabs that have room, and a slab whose last block is freed is
// given back, so the pool holds no more than its live blocks' slabs (plus one empty spare).
// Thread-safe: one mutex, held only for the few steps of taking or returning a block; for
// records made and freed at scene changes, not on a per-ray path.
class BlockPool
{
public:
    static constexpr size_t SLAB_BYTES = (size_t)2 << 20;

    // block_size: at least 1 and at most a quarter slab; alignment: a power of two up to 4096.
    BlockPool(size_t block_size, size_t alignment);
    // Gives back the slabs; every block must have been freed before.
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // A block of block_size bytes at a multiple of the alignment. Throws std::bad_alloc when no
    // slab can be had.
    void* allocate();
    // p: a block of this pool's allocate, not yet freed. Null does nothing.
    void deallocate(void* p);

    size_t getBlockSize() const { return block_size; }
    size_t getBlocksPerSlab() const { return blocks_per_slab; }
    // Slabs held now, the spare included; for tests.
    size_t getNumSlabs();

private:
    struct Slab
    {
        Slab* prev; // in the list of slabs with room
        Slab* next;
        void* free_list; // freed blocks, each holding the next
        size_t num_live;
        size_t num_carved; // blocks handed out at least once; the rest are untouched
        bool in_room_list;
    };

    Slab* newSlab();
    void releaseSlab(Slab* slab);
    void linkRoom(Slab* slab);
    void unlinkRoom(Slab* slab);
    bool full(const Slab* slab) const
    {
        return slab->free_list == nullptr && slab->num_carved == blocks_per_slab;
    }
    char* firstBlock(Slab* slab) const { return reinterpret_cast<char*>(slab) + header_bytes; }

    const size_t block_size;
    const size_t header_bytes;
    const size_t blocks_per_slab;
    Mutex mutex;
    Slab* room;  // slabs with a free or untouched block
    Slab* spare; // an empty slab kept for the next allocation, or null
    size_t num_slabs;
};
