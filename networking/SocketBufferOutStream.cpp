/*
 * Encodes integers and raw bytes into the growing byte vector buf. Each integer write ends in
 * writeData, the one place that appends and that turns allocation failures into Vestra::Exception.
 */
#include "networking/SocketBufferOutStream.h"

#include "foundation/Exception.h"

#include <arpa/inet.h>

#include <cstring>
#include <new>
#include <stdexcept>

void SocketBufferOutStream::writeInt32(int32_t value)
{
    writeUInt32(static_cast<uint32_t>(value));
}

void SocketBufferOutStream::writeUInt32(uint32_t value)
{
    const uint32_t network = htonl(value);
    writeData(&network, sizeof(network));
}

void SocketBufferOutStream::writeUInt64(uint64_t value)
{
    // Low word first, as SocketInterface::readUInt64 expects: 0x100000002 is stored as the word 2,
    // then the word 1.
    writeUInt32(static_cast<uint32_t>(value));
    writeUInt32(static_cast<uint32_t>(value >> 32));
}

void SocketBufferOutStream::writeData(const void* data, uint64_t num_bytes)
{
    if (num_bytes == 0)
        return;
    const size_t old_size = buf.size();
    // Subtracting from max_size cannot wrap, as old_size never exceeds it; adding num_bytes to
    // old_size could.
    if (num_bytes > buf.max_size() - old_size)
        throw Vestra::Exception("Memory alloc failure while writing to buffer.");
    try
    {
        // insert keeps buf unchanged when it throws (strong guarantee for bytes).
        const unsigned char* p = static_cast<const unsigned char*>(data);
        buf.insert(buf.end(), p, p + num_bytes);
    }
    catch (const std::bad_alloc&)
    {
        throw Vestra::Exception("Memory alloc failure while writing to buffer.");
    }
    catch (const std::length_error&)
    {
        throw Vestra::Exception("Memory alloc failure while writing to buffer.");
    }
}
