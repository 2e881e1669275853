/*
 * Grows the byte vector when the header's inline append finds too little spare capacity, and turns
 * allocation failures into the engine's exception.
 */
#include "foundation/BufferOutStream.h"

#include "foundation/Exception.h"

#include <cstring>
#include <new>
#include <stdexcept>

void BufferOutStream::appendGrowing(const void* data, uint64_t num_bytes)
{
    const size_t old_size = buf.size();
    // vector::resize has the strong guarantee for bytes, so a failed growth
    // keeps what was written before.
    if (num_bytes > buf.max_size() - old_size)
        throw Vestra::Exception("Memory alloc failure while writing to buffer.");
    try
    {
        buf.resize(old_size + static_cast<size_t>(num_bytes));
    }
    catch (const std::bad_alloc&)
    {
        throw Vestra::Exception("Memory alloc failure while writing to buffer.");
    }
    catch (const std::length_error&)
    {
        throw Vestra::Exception("Memory alloc failure while writing to buffer.");
    }
    // Reached only after the resize succeeded; old_size still marks where the new bytes start.
    std::memcpy(buf.data() + old_size, data, static_cast<size_t>(num_bytes));
}
