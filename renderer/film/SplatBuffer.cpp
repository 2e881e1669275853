#include "renderer/film/SplatBuffer.h"

#include "foundation/AlignedAlloc.h"
#include "foundation/Clock.h"
#include "foundation/Lock.h"
#include "foundation/Mutex.h"
#include "renderer/film/MasterBuffer.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace
{

Splat* allocateSplats(uint32_t room)
{
    return static_cast<Splat*>(alignedMalloc(sizeof(Splat) * (size_t)room, 16));
}

// Releases a held mutex for the lifetime of a scope.
struct Unlocked
{
    explicit Unlocked(Mutex& m) : mutex(m) { mutex.release(); }
    ~Unlocked() { mutex.acquire(); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;
    Mutex& mutex;
};

} // namespace

SplatBuffer::SplatBuffer(uint32_t capacity_, MasterBuffer& buffer)
    : splats(nullptr), capacity(capacity_ > 0 ? capacity_ : 1), room(2 * capacity), count(0),
      target(&buffer), lock_wait_seconds(0.0), turn_order(nullptr), turn_ticket(0)
{
    splats = allocateSplats(room);
}

SplatBuffer::~SplatBuffer()
{
    alignedFree(splats);
}

void SplatBuffer::grow()
{
    // Only during a merge turn, so at most once per doubling of a pass's splat count: after the
    // first passes the storage has the size the passes need.
    const uint32_t new_room = room * 2;
    Splat* grown = allocateSplats(new_room);
    std::memcpy(grown, splats, sizeof(Splat) * (size_t)count);
    alignedFree(splats);
    splats = grown;
    room = new_room;
}

void SplatBuffer::flush(Splatter& splatter)
{
    if (turn_order != nullptr)
    {
        PassMergeOrder* order = turn_order;
        turn_order = nullptr;
        order->submit(turn_ticket, *this, splatter);
        return;
    }
    Mutex& mutex = target->imageMutex;
    if (pthread_mutex_trylock(&mutex.mutex) != 0)
    {
        const double start = Clock::getMonotonicSeconds();
        mutex.acquire();
        lock_wait_seconds += Clock::getMonotonicSeconds() - start;
    }
    splatHeld(splatter);
}

bool SplatBuffer::tryFlush(Splatter& splatter)
{
    if (pthread_mutex_trylock(&target->imageMutex.mutex) != 0)
        return false;
    splatHeld(splatter);
    return true;
}

void SplatBuffer::splatHeld(Splatter& splatter)
{
    // Held once on entry, released on every way out.
    struct Release
    {
        Mutex& mutex;
        ~Release() { mutex.release(); }
    } release{target->imageMutex};
    splatter.splat(splats, count, target->getLayerBuffers());
    count = 0;
}

// ---- PassMergeOrder ----

PassMergeOrder::PassMergeOrder(uint32_t num_threads, uint32_t parked_per_thread)
    : next_ticket(0), released(false),
      max_parked((size_t)std::max<uint32_t>(num_threads, 1) * parked_per_thread), storage_out(0)
{
    parked.reserve(max_parked);
    spares.reserve(max_parked);
}

PassMergeOrder::~PassMergeOrder()
{
    // Passes still parked belong to a render that was given up; their storage goes with them.
    for (const Parked& p : parked)
        alignedFree(p.storage.splats);
    for (const Storage& s : spares)
        alignedFree(s.splats);
}

void PassMergeOrder::merge(const Splat* splats, uint32_t count, Splatter& splatter,
                           MasterBuffer& film, double* lock_wait_seconds)
{
    Mutex& image_mutex = film.imageMutex;
    if (pthread_mutex_trylock(&image_mutex.mutex) != 0)
    {
        const double start = Clock::getMonotonicSeconds();
        image_mutex.acquire();
        if (lock_wait_seconds != nullptr)
            *lock_wait_seconds += Clock::getMonotonicSeconds() - start;
    }
    struct Release
    {
        Mutex& mutex;
        ~Release() { mutex.release(); }
    } release{image_mutex};
    splatter.splat(splats, count, film.getLayerBuffers());
}

void PassMergeOrder::mergeParkedInTurn()
{
    while (!parked.empty())
    {
        auto next = parked.end();
        if (released)
            next = std::min_element(parked.begin(), parked.end(),
                                    [](const Parked& a, const Parked& b)
                                    { return a.ticket < b.ticket; });
        else
            next = std::find_if(parked.begin(), parked.end(),
                                [this](const Parked& p) { return p.ticket == next_ticket; });
        if (next == parked.end())
            return;
        const Parked p = *next;
        parked.erase(next);
        // The storage is free again also when the merge throws (spares has room for it).
        struct Spare
        {
            std::vector<Storage>& spares;
            Storage storage;
            ~Spare() { spares.push_back(storage); }
        } spare{spares, p.storage};
        {
            // Merged without the order's mutex, so that other threads park meanwhile; the turn
            // stays with this pass until it is merged, so no other pass is merged in turn.
            Unlocked unlocked(mutex);
            merge(p.storage.splats, p.count, *p.splatter, *p.film, nullptr);
        }
        if (!released)
            ++next_ticket;
    }
}

void PassMergeOrder::submit(uint64_t ticket, SplatBuffer& buffer, Splatter& splatter)
{
    Lock lock(mutex);
    if (!released && ticket != next_ticket)
    {
        // Parked when there is a place and storage to give the buffer in place of its own.
        const bool can_park =
            parked.size() < max_parked && (!spares.empty() || storage_out < max_parked);
        if (can_park)
        {
            Storage replacement;
            if (!spares.empty())
            {
                replacement = spares.back();
                spares.pop_back();
            }
            else
            {
                replacement.room = buffer.room;
                replacement.splats = allocateSplats(replacement.room);
                ++storage_out;
            }
            parked.push_back(Parked{ticket, Storage{buffer.splats, buffer.room}, buffer.count,
                                    &splatter, buffer.target});
            buffer.splats = replacement.splats;
            buffer.room = replacement.room;
            buffer.count = 0;
            return;
        }
        while (!released && ticket != next_ticket)
            turn_changed.wait(mutex, true, 0.0);
    }

    // This pass's turn (or no order any more): merge it, without the order's mutex, then the
    // parked ones that follow.
    struct Advance
    {
        PassMergeOrder& order;
        ~Advance() { order.turn_changed.notifyAll(); }
    } advance{*this};
    {
        Unlocked unlocked(mutex);
        struct Empty
        {
            SplatBuffer& buffer;
            ~Empty() { buffer.count = 0; }
        } empty{buffer};
        merge(buffer.splats, buffer.count, splatter, *buffer.target, &buffer.lock_wait_seconds);
    }
    if (!released)
        ++next_ticket;
    mergeParkedInTurn();
}

void PassMergeOrder::release()
{
    Lock lock(mutex);
    if (released)
        return;
    released = true;
    mergeParkedInTurn();
    turn_changed.notifyAll();
}

bool PassMergeOrder::isReleased()
{
    Lock lock(mutex);
    return released;
}

void PassMergeOrder::restart()
{
    Lock lock(mutex);
    // Parked passes were rendered for the film as it was: they are dropped, not merged.
    for (const Parked& p : parked)
        spares.push_back(p.storage);
    parked.clear();
    next_ticket = 0;
}

uint64_t PassMergeOrder::nextTicket()
{
    Lock lock(mutex);
    return next_ticket;
}
