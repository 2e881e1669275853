#include "sorrel/values/RuntimeFunctions.h"

#include "foundation/ConsolePrint.h"
#include "foundation/Lock.h"
#include "foundation/Mutex.h"
#include "foundation/UTF8Utils.h"
#include "sorrel/base/BaseException.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace Sorrel
{
namespace Runtime
{

namespace
{

// Made at start-up, so that reporting exhausted memory needs none.
const std::string out_of_memory_text = "out of memory in shader code";

[[noreturn]] void outOfMemory()
{
    fatalError(out_of_memory_text);
}

// The live counts are kept per thread, so that counting costs an ordinary add and threads never
// contend for a cache line: a slot is changed only by the thread that holds it (a relaxed load
// and store, no locked instruction) and read by any thread, and a live count is the sum over
// every slot. Objects freed on another thread than the one that made them make single slots
// negative; the sum stays right. A thread that ends hands its slot, counts and all, to the next
// thread that needs one, so slots are as many as threads that ran natives at once.
struct alignas(64) CountSlot
{
    std::atomic<int64_t> counts[3] = {};
    CountSlot* next_made = nullptr; // every slot, newest first; fixed once published
    CountSlot* next_free = nullptr;
};

struct SlotRegistry
{
    Mutex mutex;
    std::atomic<CountSlot*> all{nullptr};
    CountSlot* free_slots = nullptr;
};

// Never destroyed: threads may return their slots while the process ends.
SlotRegistry& slotRegistry()
{
    static SlotRegistry* registry = new SlotRegistry;
    return *registry;
}

// Trivially initialised, so the fast path reads it with one instruction.
thread_local CountSlot* this_thread_slot = nullptr;

struct SlotReturner
{
    ~SlotReturner()
    {
        SlotRegistry& registry = slotRegistry();
        Lock lock(registry.mutex);
        this_thread_slot->next_free = registry.free_slots;
        registry.free_slots = this_thread_slot;
        this_thread_slot = nullptr;
    }
};
thread_local SlotReturner slot_returner;

CountSlot* claimSlot()
{
    SlotRegistry& registry = slotRegistry();
    CountSlot* slot;
    {
        Lock lock(registry.mutex);
        if (registry.free_slots)
        {
            slot = registry.free_slots;
            registry.free_slots = slot->next_free;
        }
        else
        {
            slot = new (std::nothrow) CountSlot;
            if (!slot)
                outOfMemory();
            slot->next_made = registry.all.load(std::memory_order_relaxed);
            registry.all.store(slot, std::memory_order_release);
        }
    }
    this_thread_slot = slot;
    // Touching the returner arms its destructor for this thread's end.
    (void)&slot_returner;
    return slot;
}

inline void addToCount(HeapObjectKind kind, int64_t change)
{
    CountSlot* slot = this_thread_slot;
    if (__builtin_expect(slot == nullptr, 0))
        slot = claimSlot();
    std::atomic<int64_t>& count = slot->counts[static_cast<int>(kind)];
    count.store(count.load(std::memory_order_relaxed) + change, std::memory_order_relaxed);
}

inline void countAllocation(HeapObjectKind kind)
{
    addToCount(kind, 1);
}
inline void countRelease(HeapObjectKind kind)
{
    addToCount(kind, -1);
}

inline void* allocateOrDie(size_t size)
{
    void* p = std::malloc(size);
    if (!p)
        outOfMemory();
    return p;
}

// header + payload bytes, or the end of the process when that does not fit.
inline size_t objectSize(size_t header, uint64_t payload)
{
    size_t total = 0;
    if (__builtin_add_overflow(payload, header, &total))
        outOfMemory();
    return total;
}

inline StringObject* newHeapString(size_t len)
{
    auto* s = static_cast<StringObject*>(allocateOrDie(objectSize(string_data_offset, len)));
    s->refcount = 1;
    s->length = static_cast<int64_t>(len);
    s->flags = heap_object_flags;
    countAllocation(HeapObjectKind::String);
    return s;
}

inline int32_t freeObject(void* object, HeapObjectKind kind)
{
    if (object)
    {
        std::free(object);
        countRelease(kind);
    }
    return 0;
}

// A length word that says less than nothing is read as an empty text.
inline size_t textLength(const StringObject* s)
{
    return s->length > 0 ? size_t(s->length) : 0;
}

} // namespace

StringObject* allocateString(const char* text)
{
    const size_t len = std::strlen(text);
    auto* s = static_cast<StringObject*>(allocateOrDie(objectSize(string_data_offset, len)));
    std::memcpy(s->data(), text, len);
    countAllocation(HeapObjectKind::String);
    return s;
}

int32_t freeString(StringObject* s)
{
    return freeObject(s, HeapObjectKind::String);
}

int32_t length(const StringObject* s)
{
    return static_cast<int32_t>(UTF8Utils::numCodePointsInBuffer(s->data(), textLength(s)));
}

StringObject* concatStrings(const StringObject* a, const StringObject* b)
{
    const size_t len_a = textLength(a);
    const size_t len_b = textLength(b);
    size_t len = 0;
    if (__builtin_add_overflow(len_a, len_b, &len) || len > size_t(INT64_MAX))
        outOfMemory();
    StringObject* s = newHeapString(len);
    std::memcpy(s->data(), a->data(), len_a);
    std::memcpy(s->data() + len_a, b->data(), len_b);
    return s;
}

StringObject* toString(uint32_t c)
{
    const size_t len = UTF8Utils::numBytesForChar(static_cast<uint8_t>(c & 0xFF));
    StringObject* s = newHeapString(len);
    for (size_t i = 0; i < len; ++i)
        s->data()[i] = static_cast<uint8_t>(c >> (8 * i));
    return s;
}

int32_t codePoint(uint32_t c)
{
    return static_cast<int32_t>(UTF8Utils::codePointFromPacked(c));
}

uint32_t elem(const StringObject* s, int64_t i)
{
    uint32_t packed = 0;
    if (!UTF8Utils::findCharAt(s->data(), textLength(s), static_cast<uint64_t>(i), packed))
        return 0;
    return packed;
}

VArrayObject* allocateVArray(int64_t element_size, int64_t count)
{
    uint64_t payload = 0;
    if (element_size < 0 || count < 0 ||
        __builtin_mul_overflow(uint64_t(element_size), uint64_t(count), &payload))
        outOfMemory();
    auto* v = static_cast<VArrayObject*>(allocateOrDie(objectSize(varray_data_offset, payload)));
    countAllocation(HeapObjectKind::VArray);
    return v;
}

int32_t freeVArray(VArrayObject* v)
{
    return freeObject(v, HeapObjectKind::VArray);
}

ClosureObject* allocateClosure(int64_t size)
{
    if (size < 0)
        outOfMemory();
    // malloc(0) may answer null, which is no failure; every closure has its header anyway.
    auto* c = static_cast<ClosureObject*>(allocateOrDie(size > 0 ? size_t(size) : 1));
    countAllocation(HeapObjectKind::Closure);
    return c;
}

int32_t freeClosure(ClosureObject* c)
{
    return freeObject(c, HeapObjectKind::Closure);
}

namespace Interpreted
{

namespace
{

template <class V> const V& argument(const std::vector<ValueRef>& args, size_t i)
{
    if (i >= args.size() || args[i].isNull() || args[i]->kind != V::KIND)
        throw BaseException("Type error.");
    return static_cast<const V&>(*args[i]);
}

} // namespace

ValueRef allocateString(const std::vector<ValueRef>& args)
{
    const VoidPtrValue& text = argument<VoidPtrValue>(args, 0);
    if (!text.value)
        throw BaseException("Type error.");
    return new StringValue(static_cast<const char*>(text.value));
}

ValueRef length(const std::vector<ValueRef>& args)
{
    const StringValue& s = argument<StringValue>(args, 0);
    return new IntValue(static_cast<int32_t>(UTF8Utils::numCodePoints(s.value)), true);
}

ValueRef concatStrings(const std::vector<ValueRef>& args)
{
    const StringValue& a = argument<StringValue>(args, 0);
    const StringValue& b = argument<StringValue>(args, 1);
    return new StringValue(a.value + b.value);
}

ValueRef toString(const std::vector<ValueRef>& args)
{
    return new StringValue(argument<CharValue>(args, 0).value);
}

ValueRef codePoint(const std::vector<ValueRef>& args)
{
    const std::string& bytes = argument<CharValue>(args, 0).value;
    if (bytes.empty())
        throw BaseException("Invalid Unicode character");
    // The native's reading of the same bytes: lead-byte lengths as elem cuts characters.
    const size_t len = UTF8Utils::numBytesForChar(static_cast<uint8_t>(bytes[0]));
    if (len > bytes.size())
        throw BaseException("Invalid Unicode character");
    uint32_t packed = 0;
    for (size_t i = 0; i < len; ++i)
        packed |= uint32_t(static_cast<uint8_t>(bytes[i])) << (8 * i);
    return new IntValue(Runtime::codePoint(packed), true);
}

ValueRef elem(const std::vector<ValueRef>& args)
{
    const StringValue& s = argument<StringValue>(args, 0);
    const IntValue& index = argument<IntValue>(args, 1);
    uint32_t packed = 0;
    if (!UTF8Utils::findCharAt(reinterpret_cast<const uint8_t*>(s.value.data()), s.value.size(),
                               static_cast<uint64_t>(index.value), packed))
        throw BaseException("out of bounds");
    return new CharValue(UTF8Utils::charFromPacked(packed));
}

ValueRef allocateVArray(const std::vector<ValueRef>&)
{
    return ValueRef();
}

ValueRef allocateClosure(const std::vector<ValueRef>&)
{
    return ValueRef();
}

} // namespace Interpreted

const std::vector<RuntimeFunctionInfo>& runtimeFunctions()
{
    typedef RuntimeType T;
    static const std::vector<RuntimeFunctionInfo> functions = {
        {"allocateString",
         reinterpret_cast<void*>(&allocateString),
         &Interpreted::allocateString,
         {T::Opaque},
         T::String,
         true},
        {"freeString", reinterpret_cast<void*>(&freeString), nullptr, {T::String}, T::Int, false},
        {"length",
         reinterpret_cast<void*>(&length),
         &Interpreted::length,
         {T::String},
         T::Int,
         false},
        {"concatStrings",
         reinterpret_cast<void*>(&concatStrings),
         &Interpreted::concatStrings,
         {T::String, T::String},
         T::String,
         false},
        {"toString",
         reinterpret_cast<void*>(&toString),
         &Interpreted::toString,
         {T::Char},
         T::String,
         false},
        {"codePoint",
         reinterpret_cast<void*>(&codePoint),
         &Interpreted::codePoint,
         {T::Char},
         T::Int,
         false},
        {"elem",
         reinterpret_cast<void*>(&elem),
         &Interpreted::elem,
         {T::String, T::Int64},
         T::Char,
         false},
        {"allocateVArray",
         reinterpret_cast<void*>(&allocateVArray),
         &Interpreted::allocateVArray,
         {T::Int64, T::Int64},
         T::VArrayOfInt,
         true},
        {"freeVArray",
         reinterpret_cast<void*>(&freeVArray),
         nullptr,
         {T::VArrayOfInt},
         T::Int,
         false},
        {"allocateClosure",
         reinterpret_cast<void*>(&allocateClosure),
         &Interpreted::allocateClosure,
         {T::Int64},
         T::BaseClosure,
         true},
        {"freeClosure",
         reinterpret_cast<void*>(&freeClosure),
         nullptr,
         {T::BaseClosure},
         T::Int,
         false},
    };
    return functions;
}

int64_t liveHeapObjectCount(HeapObjectKind kind)
{
    int64_t sum = 0;
    for (CountSlot* slot = slotRegistry().all.load(std::memory_order_acquire); slot;
         slot = slot->next_made)
        sum += slot->counts[static_cast<int>(kind)].load(std::memory_order_relaxed);
    return sum;
}

} // namespace Runtime
} // namespace Sorrel
