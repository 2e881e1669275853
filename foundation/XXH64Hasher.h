#pragma once

#include <cstddef>
#include <cstdint>

// A streaming 64-bit xxHash state, fed piece by piece and read out at any time. The content
// hashes of scene objects are built with it: each object feeds its fields' bytes in order.
class XXH64Hasher
{
public:
    explicit XXH64Hasher(uint64_t seed);
    ~XXH64Hasher();
    XXH64Hasher(const XXH64Hasher&) = delete;
    XXH64Hasher& operator=(const XXH64Hasher&) = delete;

    // The hash of one byte range, without a streaming state (nothing is allocated).
    static uint64_t hash(const void* data, size_t num_bytes, uint64_t seed);

    // Starts over as a fresh state with the given seed.
    void reset(uint64_t seed);
    void update(const void* data, size_t num_bytes);
    // The hash of everything fed since the last reset; the state may be fed further.
    uint64_t digest() const;

    // The value's in-memory bytes (little-endian on every supported platform).
    template <class T> void updateValue(const T& x) { update(&x, sizeof(T)); }
    // One byte, 0 or 1, whatever the platform's bool width.
    void updateBool(bool b)
    {
        const uint8_t byte = b ? 1 : 0;
        update(&byte, 1);
    }

private:
    void* state; // the library's XXH64_state_t, kept out of this header
};
