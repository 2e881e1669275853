/*
 * Builds the typed reads and writes of the stream from the raw operations a subclass supplies:
 * integers and strings go through readData and writeData, draining through readSomeBytes. A
 * failure in those passes straight to the caller.
 */
#include "networking/SocketInterface.h"

#include <arpa/inet.h>

int32_t SocketInterface::readInt32()
{
    return static_cast<int32_t>(readUInt32());
}

uint32_t SocketInterface::readUInt32()
{
    uint32_t value;
    readData(&value, sizeof(value));
    return ntohl(value);
}

void SocketInterface::writeInt32(int32_t value)
{
    writeUInt32(static_cast<uint32_t>(value));
}

void SocketInterface::writeUInt32(uint32_t value)
{
    const uint32_t network = htonl(value);
    writeData(&network, sizeof(network));
}

void SocketInterface::writeUInt64(uint64_t value)
{
    writeUInt32(static_cast<uint32_t>(value));
    writeUInt32(static_cast<uint32_t>(value >> 32));
}

uint64_t SocketInterface::readUInt64()
{
    // Two statements fix the order of the reads, which the operands of a single expression would
    // leave open.
    const uint64_t low = readUInt32();
    const uint64_t high = readUInt32();
    return low | (high << 32);
}

void SocketInterface::writeStringNullTerminated(const std::string& s)
{
    // The extra byte is the terminator that c_str() guarantees after the text.
    writeData(s.c_str(), s.size() + 1);
}

std::string SocketInterface::readString(size_t max_string_length)
{
    std::string s;
    while (true)
    {
        char c;
        readData(&c, 1);
        if (c == '\0')
            return s;
        s.push_back(c);
        if (s.size() > max_string_length)
            throw MySocketExcep("String too long", MySocketExcep::Kind_Other);
    }
}

void SocketInterface::readTillClosed()
{
    char buf[1024];
    while (readSomeBytes(buf, sizeof(buf)) != 0)
    {
    }
}
