#pragma once

#include "api/host/Mutex.h"
#include "api/host/ThreadSafeRefCounted.h"

#include <cstdint>

namespace Vestra
{

// The tone-mapped image as 32-bit floats, RGBA, rows from the top: pixel (x, y) is the four
// floats from (x + y width) 4. Every reader and writer holds mutex for the whole of its
// access.
class FloatBuffer : public ThreadSafeRefCounted
{
public:
    FloatBuffer();
    ~FloatBuffer() override;

    // Makes room for width x height pixels. The storage never shrinks; growing takes the larger
    // of twice the capacity and the need and keeps the floats in use. The contents beyond them
    // are unspecified: writers overwrite every float. On an allocation failure
    // (std::bad_alloc, or std::length_error for a size that cannot be counted) the buffer is
    // left exactly as it was, so width x height never describes more than the data.
    void resize(uint64_t width, uint64_t height);

    float* getData() { return data; }
    const float* getData() const { return data; }
    uint64_t getWidth() const { return width; }
    uint64_t getHeight() const { return height; }
    uint64_t getNumChannels() const { return 4; }
    uint64_t getSize() const { return size; }
    uint64_t getCapacity() const { return capacity; }

    // Larger requests fail as an allocation failure without asking the allocator (256 GiB).
    static constexpr uint64_t MAX_FLOATS = 1ull << 36;

    Mutex mutex;

private:
    uint64_t width;
    uint64_t height;
    float* data;
    uint64_t size;
    uint64_t capacity;
};

} // namespace Vestra
