/*
 * Hands out fixed-size blocks carved from large aligned slabs, under one mutex. Slabs with a block
 * to give are linked in the room list, and allocate serves from its head, reusing freed blocks
 * before carving new ones. deallocate finds the slab from the block's address and puts a full slab
 * back in the list. One empty slab is kept as the spare, so that a pool hovering around a slab
 * boundary does not allocate and free a slab each time.
 */
#include "renderer/world/BlockPool.h"

#include "renderer/geometry/LargePages.h"
#include "foundation/AlignedAlloc.h"
#include "foundation/Lock.h"

#include <algorithm>
#include <cassert>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESTRA_BLOCK_POOL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VESTRA_BLOCK_POOL_ASAN 1
#endif
#if defined(VESTRA_BLOCK_POOL_ASAN)
#include <sanitizer/asan_interface.h>
// Free and untouched blocks are poisoned, so that a use after free is still caught.
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace
{
// Works for any non-zero multiple, not just powers of two: 20 rounded to 16 gives 35 / 16 * 16 =
// 32.
size_t roundUp(size_t x, size_t multiple) { return (x + multiple - 1) / multiple * multiple; }
} // namespace

// A block has room and alignment for a pointer because a free block stores the link to the next
// one. blocks_per_slab is computed from block_size and header_bytes, so those members must be
// declared before it.
BlockPool::BlockPool(size_t block_size_, size_t alignment)
    : block_size(roundUp(std::max<size_t>(block_size_, sizeof(void*)),
                         std::max<size_t>(alignment, alignof(void*)))),
      header_bytes(roundUp(sizeof(Slab), std::max<size_t>(alignment, alignof(Slab)))),
      blocks_per_slab((SLAB_BYTES - header_bytes) / block_size), room(nullptr), spare(nullptr),
      num_slabs(0)
{
    assert(block_size_ >= 1 && block_size <= SLAB_BYTES / 4);
    assert(alignment <= 4096 && (alignment & (alignment - 1)) == 0);
}

BlockPool::~BlockPool()
{
    while (room)
    {
        Slab* s = room;
        unlinkRoom(s);
        releaseSlab(s);
    }
    if (spare)
        releaseSlab(spare);
}

size_t BlockPool::getNumSlabs()
{
    Lock lock(mutex);
    return num_slabs;
}

BlockPool::Slab* BlockPool::newSlab()
{
    // Untouched: the pages are chosen when the first block on them is written. A pool's only
    // slab keeps small pages: a scene of a few records would otherwise hold a whole large page
    // for them.
    void* mem = alignedMalloc(SLAB_BYTES, SLAB_BYTES);
    if (num_slabs > 0)
        adviseLargePages(mem, SLAB_BYTES);
    Slab* s = static_cast<Slab*>(mem);
    s->prev = s->next = nullptr;
    s->free_list = nullptr;
    s->num_live = 0;
    s->num_carved = 0;
    s->in_room_list = false;
    POOL_POISON(firstBlock(s), blocks_per_slab * block_size);
    ++num_slabs;
    return s;
}

void BlockPool::releaseSlab(Slab* slab)
{
    // The poison must be lifted before the memory goes back to the allocator, which may reuse it.
    POOL_UNPOISON(firstBlock(slab), blocks_per_slab * block_size);
    alignedFree(slab);
    --num_slabs;
}

void BlockPool::linkRoom(Slab* slab)
{
    slab->prev = nullptr;
    slab->next = room;
    if (room)
        room->prev = slab;
    room = slab;
    slab->in_room_list = true;
}

void BlockPool::unlinkRoom(Slab* slab)
{
    if (slab->prev)
        slab->prev->next = slab->next;
    else
        room = slab->next;
    if (slab->next)
        slab->next->prev = slab->prev;
    slab->prev = slab->next = nullptr;
    slab->in_room_list = false;
}

void* BlockPool::allocate()
{
    Lock lock(mutex);
    if (!room)
    {
        Slab* s = spare ? spare : newSlab();
        spare = nullptr;
        linkRoom(s);
    }
    Slab* s = room;
    char* p;
    if (s->free_list)
    {
        // The block is unpoisoned before its first bytes are read, as they hold the next link.
        p = static_cast<char*>(s->free_list);
        POOL_UNPOISON(p, block_size);
        s->free_list = *reinterpret_cast<void**>(p);
    }
    else
    {
        // No free block is left, so the next untouched one is taken; blocks below num_carved have
        // been handed out before.
        p = firstBlock(s) + s->num_carved * block_size;
        POOL_UNPOISON(p, block_size);
        ++s->num_carved;
    }
    ++s->num_live;
    // A full slab leaves the list, so the head can always serve the next call.
    if (full(s))
        unlinkRoom(s);
    return p;
}

void BlockPool::deallocate(void* p)
{
    if (!p)
        return;
    Lock lock(mutex);
    // Slabs are aligned to their own size, so clearing the low address bits yields the header. The
    // pointer must therefore come from this pool.
    Slab* s =
        reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(p) & ~(uintptr_t)(SLAB_BYTES - 1));
    *reinterpret_cast<void**>(p) = s->free_list;
    // The link is written above while the block is still accessible; poisoning comes after.
    s->free_list = p;
    POOL_POISON(p, block_size);
    --s->num_live;
    if (!s->in_room_list)
        linkRoom(s);
    if (s->num_live == 0)
    {
        // Empty: kept as the spare, or given back when there is one already.
        unlinkRoom(s);
        if (spare)
            releaseSlab(s);
        else
        {
            // A spare starts over untouched, its old free list forgotten.
            POOL_POISON(firstBlock(s), blocks_per_slab * block_size);
            s->free_list = nullptr;
            s->num_carved = 0;
            spare = s;
        }
    }
}
