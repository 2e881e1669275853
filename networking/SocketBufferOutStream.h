#pragma once

#include "foundation/OutStream.h"

#include <cstdint>
#include <vector>

// Collects a message in memory in the socket's encoding (integers most significant byte first,
// a 64-bit integer low word first, floats as the host holds them), so that a message made of
// many small writes leaves in one socket write. The owner reserves, clears and reads buf
// directly.
class SocketBufferOutStream : public OutStream
{
public:
    SocketBufferOutStream() {}
    ~SocketBufferOutStream() override {}

    void writeInt32(int32_t value) override;
    void writeUInt32(uint32_t value) override;
    // Throws Vestra::Exception "Memory alloc failure while writing to buffer." when the buffer
    // cannot grow; buf then holds what it held before the call.
    void writeData(const void* data, uint64_t num_bytes) override;

    void writeUInt64(uint64_t value);

    std::vector<unsigned char> buf;
};
