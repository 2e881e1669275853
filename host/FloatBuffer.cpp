/*
 * Keeps a growable array of RGBA floats whose capacity is tracked apart from the size in use.
 */
#include "host/FloatBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace Vestra
{

FloatBuffer::FloatBuffer() : width(0), height(0), data(nullptr), size(0), capacity(0) {}

FloatBuffer::~FloatBuffer()
{
    delete[] data;
}

void FloatBuffer::resize(uint64_t new_width, uint64_t new_height)
{
    const uint64_t max_floats = std::numeric_limits<size_t>::max() / sizeof(float);
    // Dividing the limit keeps this test itself from wrapping, which multiplying the sizes first
    // could do.
    if (new_width != 0 && new_height > max_floats / 4 / new_width)
        throw std::length_error("float buffer size overflows");
    const uint64_t needed = new_width * new_height * 4;
    if (needed > MAX_FLOATS)
        throw std::bad_alloc();

    if (capacity < needed)
    {
        // From a capacity of 40000, a need of 44000 allocates 80000, while a need of 120000
        // allocates exactly 120000.
        const uint64_t new_capacity =
            std::max(capacity <= max_floats / 2 ? 2 * capacity : 0, needed);
        float* fresh = new float[new_capacity];
        if (size > 0)
            std::memcpy(fresh, data, size * sizeof(float));
        delete[] data;
        data = fresh;
        capacity = new_capacity;
    }
    width = new_width;
    height = new_height;
    size = needed;
}

} // namespace Vestra
