#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The bytes of one datagram, written front to back and read from read_index on. Integers go
// most significant byte first.
class Packet
{
public:
    Packet() : read_index(0) {}
    virtual ~Packet() {}

    virtual void writeUInt32(uint32_t value);
    virtual void writeData(const void* data, size_t num_bytes);
    // Throws NetworkingExcep "read past end of packet." with read_index unchanged when fewer
    // than 4 bytes are left.
    virtual uint32_t readUInt32();

    std::vector<unsigned char> data;
    uint32_t read_index;
};
