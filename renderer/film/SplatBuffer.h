#pragma once

#include "foundation/Condition.h"
#include "foundation/Mutex.h"
#include "renderer/film/Splatter.h"

#include <cstdint>
#include <vector>

class MasterBuffer;
class PassMergeOrder;

// One renderer's batch of splats on their way to the film. Batching lets the film's imageMutex
// be taken once per flush instead of once per splat. Belongs to one renderer; never shared.
//
// For one pass the batch can instead be given a turn in a PassMergeOrder (setMergeTurn): it then
// grows rather than flushing when full, and its next flush hands the whole pass to the order,
// which merges it into the film in the pass's turn.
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

    // Drops the stored splats and any merge turn.
    void clear()
    {
        count = 0;
        turn_order = nullptr;
    }

    // Stores the splat, flushing first when capacity splats are stored. While another thread
    // holds the film, the splats go on into the spare room and the flush is tried again every
    // RETRY_STRIDE of them; only a full room waits for the film. Another thread's splats may so
    // land between two flushes of this one, which no pixel's sum can tell apart beyond rounding.
    // During a merge turn nothing is flushed: the room grows instead, and the whole pass is
    // merged in its turn, so that the film's sums keep their order.
    void append(const Splat& s, Splatter& splatter)
    {
        if (count == room || (count >= capacity && ((count - capacity) % RETRY_STRIDE) == 0))
        {
            if (turn_order != nullptr)
            {
                if (count == room)
                    grow();
            }
            else if (count == room)
                flush(splatter);
            else
                tryFlush(splatter);
        }
        splats[count++] = s;
    }

    // Hands every stored splat to the splatter under the film's imageMutex, then empties the
    // buffer. The mutex is released also when the splatter throws; the splats then stay stored.
    // During a merge turn the stored splats go to the order instead (PassMergeOrder::submit),
    // and the turn ends.
    void flush(Splatter& splatter);

    // The flush, when the film's imageMutex is free; otherwise nothing changes. Whether the
    // splats went out. Not during a merge turn.
    bool tryFlush(Splatter& splatter);

    // The splats stored until the next flush are the pass of ticket in order, and are merged in
    // that pass's turn. The order must outlive the flush.
    void setMergeTurn(PassMergeOrder& order, uint64_t ticket)
    {
        turn_order = &order;
        turn_ticket = ticket;
    }

    // Seconds the flushes of this buffer waited for the film's imageMutex while another thread
    // held it (an uncontended flush adds nothing and reads no clock).
    double getLockWaitSeconds() const { return lock_wait_seconds; }

    uint32_t getCapacity() const { return capacity; }
    uint32_t getCount() const { return count; }
    const Splat* getSplats() const { return splats; }

private:
    friend class PassMergeOrder;
    static constexpr uint32_t RETRY_STRIDE = 64;

    // Doubles the room, keeping the stored splats.
    void grow();
    void splatHeld(Splatter& splatter);

    Splat* splats;
    uint32_t capacity;
    uint32_t room; // storage in splats: at least twice the capacity
    uint32_t count;
    MasterBuffer* target;
    double lock_wait_seconds;
    PassMergeOrder* turn_order;
    uint64_t turn_ticket;
};

// The order in which the passes of a render's threads reach the film. The film's pixels are
// float sums, whose value depends on the order of their terms, and the threads finish their
// passes in an order that the machine's timing decides; merged in a fixed order instead, a
// render whose threads render a fixed set of passes from fixed seeds gives the same film, bit
// for bit, on every run.
//
// Passes are numbered by tickets (which the render threads' schedule hands out) and merged in
// ticket order from 0. A pass submitted before its turn is
// parked: the order takes the batch's storage and gives it a spare, so that its thread renders
// on; whoever merges the pass before a parked one merges it too. A thread that finds every
// parking place taken waits for its turn. The wait for a turn is the only wait: it ends once all
// earlier tickets have been merged, which their threads do unless they stop rendering; whoever
// stops a thread that holds tickets (pause, kill, failure) releases the order first.
//
// Released, the order merges every parked pass at once (in ticket order) and from then on each
// pass as it comes, like an unordered flush. Thread-safe.
class PassMergeOrder
{
public:
    // Room for parked_per_thread parked passes for each of num_threads threads.
    PassMergeOrder(uint32_t num_threads, uint32_t parked_per_thread = 3);
    ~PassMergeOrder();
    PassMergeOrder(const PassMergeOrder&) = delete;
    PassMergeOrder& operator=(const PassMergeOrder&) = delete;

    // Merges the buffer's splats through splatter into the buffer's film in ticket's turn, or
    // parks them, and empties the buffer. May wait for the turn (see above). The splatter must
    // stay usable until the pass is merged.
    void submit(uint64_t ticket, SplatBuffer& buffer, Splatter& splatter);

    // Merges every parked pass and lifts the order; wakes every waiter.
    void release();
    bool isReleased();

    // Starts the tickets from 0 again: for a schedule that starts over while no thread renders.
    void restart();

    // The ticket whose turn has come.
    uint64_t nextTicket();

private:
    struct Storage
    {
        Splat* splats;
        uint32_t room;
    };
    struct Parked
    {
        uint64_t ticket;
        Storage storage;
        uint32_t count;
        Splatter* splatter;
        MasterBuffer* film;
    };

    // Splats a batch into film under its imageMutex. Called without mutex: merges run outside
    // it, so that other threads park their passes while one merges.
    static void merge(const Splat* splats, uint32_t count, Splatter& splatter, MasterBuffer& film,
                      double* lock_wait_seconds);
    // Merges the parked passes that are next in turn (all of them when released). Called with
    // mutex held, which it lets go during each merge.
    void mergeParkedInTurn();

    Mutex mutex; // guards everything below
    Condition turn_changed;
    uint64_t next_ticket;
    bool released;
    size_t max_parked;
    std::vector<Parked> parked;  // capacity max_parked, reserved up front
    std::vector<Storage> spares; // storage of merged parked passes, ready to be handed out
    size_t storage_out;          // storage made by the order and not in spares (parked or lent)
};
