// The socket stream readers (integers, NUL-terminated and length-first strings, raw blocks,
// single receives and the drain) over bytes from any peer, through the in-memory stand-in that
// shares their code with MySocket. A peer can only make them fail with MySocketExcep or, for a
// length-first string over its limit, Vestra::Exception; no read returns more than its limit.
//
// Input: one byte n, then n + 1 operation bytes (fewer if the input ends), then the peer's bytes.

#include "foundation/Exception.h"
#include "networking/SocketInterface.h"
#include "tests/networking/BufferSocket.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t num_ops = std::min<size_t>((data[0] & 15) + 1, size - 1);
    const uint8_t* ops = data + 1;
    BufferSocket socket(data + 1 + num_ops, size - 1 - num_ops);

    for (size_t i = 0; i < num_ops; ++i)
    {
        const uint8_t op = ops[i];
        // The high bits size the operation: a string limit, a block length, a receive piece.
        const size_t amount = (size_t)(op >> 3) * 37;
        try
        {
            switch (op & 7)
            {
            case 0:
                socket.readInt32();
                break;
            case 1:
                socket.readUInt32();
                break;
            case 2:
                socket.readUInt64();
                break;
            case 3:
            {
                const std::string s = socket.readString(amount);
                if (s.size() > amount || s.find('\0') != std::string::npos)
                    std::abort();
                break;
            }
            case 4:
            {
                const std::string s = socket.readStringLengthFirst(amount);
                if (s.size() > amount)
                    std::abort();
                break;
            }
            case 5:
            {
                std::string block(amount, '\0');
                socket.readData(&block[0], amount);
                break;
            }
            case 6:
            {
                char buf[1024];
                socket.max_piece = amount + 1;
                if (socket.readSomeBytes(buf, sizeof(buf)) > sizeof(buf))
                    std::abort();
                break;
            }
            default:
                socket.readTillClosed();
                if (socket.bytesLeft() != 0)
                    std::abort();
                break;
            }
        }
        catch (const MySocketExcep& e)
        {
            if (e.getKind() != MySocketExcep::Kind_Other)
                std::abort();
        }
        catch (const Vestra::Exception&)
        {
        }
    }
    return 0;
}
