#include "foundation/AlignedAlloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// Layout: the C heap block is over-allocated by E = max(4, alignment) bytes.
// The returned address is the raw address rounded down to a multiple of E, plus
// E, and the 32-bit word just before it holds the distance back to the raw
// block, which is all alignedFree needs.

void* alignedMalloc(size_t size, size_t alignment)
{
    const size_t effective = alignment < 4 ? 4 : alignment;
    // The offset word is 32 bits wide, and size + E must not wrap around to a
    // small request.
    if (effective > UINT32_MAX || size > SIZE_MAX - effective)
        throw std::bad_alloc();

    void* raw = std::malloc(size + effective);
    if (raw == nullptr)
        throw std::bad_alloc();

    const uintptr_t raw_address = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned_address = (raw_address & ~(uintptr_t)(effective - 1)) + effective;
    const uint32_t offset = (uint32_t)(aligned_address - raw_address);

    char* aligned = static_cast<char*>(raw) + offset;
    std::memcpy(aligned - sizeof(uint32_t), &offset, sizeof(uint32_t));
    return aligned;
}

void alignedFree(void* block)
{
    if (block == nullptr)
        return;
    char* aligned = static_cast<char*>(block);
    uint32_t offset;
    std::memcpy(&offset, aligned - sizeof(uint32_t), sizeof(uint32_t));
    std::free(aligned - offset);
}
