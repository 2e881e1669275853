/*
 * Writes and reads datagram fields by shifting bytes, so the result does not depend on the host's
 * byte order.
 */
#include "networking/Packet.h"

#include "networking/Networking.h"

void Packet::writeUInt32(uint32_t value)
{
    // For example 1337 (0x539) becomes 00 00 05 39.
    const unsigned char bytes[4] = {(unsigned char)(value >> 24), (unsigned char)(value >> 16),
                                    (unsigned char)(value >> 8), (unsigned char)value};
    writeData(bytes, 4);
}

void Packet::writeData(const void* bytes, size_t num_bytes)
{
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    data.insert(data.end(), p, p + num_bytes);
}

uint32_t Packet::readUInt32()
{
    // The first test keeps the unsigned subtraction from wrapping when read_index lies past the
    // end.
    if (read_index > data.size() || data.size() - read_index < 4)
        throw NetworkingExcep("read past end of packet.");
    const unsigned char* p = data.data() + read_index;
    read_index += 4;
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
