// Reads a BufferInStream over arbitrary bytes as a sequence of records whose kinds
// come from the data itself: integers, doubles, raw blocks and length-first
// strings with a format's limit. Truncated or lying data must end in
// Vestra::Exception, never in a crash or a huge allocation.

#include "foundation/BufferInStream.h"
#include "foundation/Exception.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BufferInStream in;
    in.buf.resize(size);
    if (size > 0)
        std::memcpy(in.buf.data(), data, size);
    try
    {
        while (!in.endOfStream())
        {
            unsigned char kind;
            in.readData(&kind, 1);
            const uint64_t before = in.read_index;
            switch (kind % 6)
            {
            case 0:
                in.readInt32();
                break;
            case 1:
                in.readUInt32();
                break;
            case 2:
                in.readDouble();
                break;
            case 3:
            {
                // A length field, then that many raw bytes, as chunk readers do. The
                // block is never bigger than the data, so a lying length must be
                // refused by the bounds test before anything is copied.
                const uint32_t n = in.readUInt32();
                std::string block(n < in.buf.size() ? n : in.buf.size(), '\0');
                in.readData(&block[0], n);
                break;
            }
            case 4:
            {
                const std::string s = in.readStringLengthFirst(100000);
                if (s.size() != in.read_index - before - 4)
                    __builtin_trap();
                break;
            }
            default:
                in.readStringLengthFirst(kind / 6); // Small limits, around the boundary.
                break;
            }
        }
    }
    catch (const Vestra::Exception&)
    {
    }
    if (in.read_index > in.buf.size())
        __builtin_trap();
    return 0;
}
