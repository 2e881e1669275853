#pragma once

#include "networking/SocketInterface.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

// A SocketInterface over two byte buffers, for protocol tests and for the fuzzing harnesses of
// network readers: reads take the bytes of `in` in order, and the end of `in` behaves as a peer
// that has closed its side; writes append to `out`. It shares the integer, string and drain
// operations with MySocket, so a reader tested here is the reader the sockets run.
class BufferSocket : public SocketInterface
{
public:
    BufferSocket() {}
    explicit BufferSocket(std::vector<unsigned char> input) : in(std::move(input)) {}
    BufferSocket(const void* data, size_t size)
        : in(static_cast<const unsigned char*>(data),
             static_cast<const unsigned char*>(data) + size)
    {
    }

    // Takes what is left, as a socket does, before it reports the end.
    void readData(void* buffer, uint64_t num_bytes) override
    {
        if (num_bytes == 0)
            return;
        const size_t left = closed ? 0 : in.size() - in_pos;
        if (num_bytes > left)
        {
            in_pos = in.size();
            throw MySocketExcep("Connection Closed.", MySocketExcep::Kind_Other);
        }
        std::memcpy(buffer, in.data() + in_pos, static_cast<size_t>(num_bytes));
        in_pos += static_cast<size_t>(num_bytes);
    }

    // At most max_piece bytes per receive, to play a peer whose data arrives in pieces.
    size_t readSomeBytes(void* buffer, size_t max_num_bytes) override
    {
        if (closed)
            return 0;
        const size_t n = std::min({max_num_bytes, in.size() - in_pos, max_piece});
        if (n == 0)
            return 0;
        std::memcpy(buffer, in.data() + in_pos, n);
        in_pos += n;
        return n;
    }

    void writeData(const void* data, uint64_t num_bytes) override
    {
        if (closed)
            throw MySocketExcep("write failed: Broken pipe", MySocketExcep::Kind_Other);
        const unsigned char* p = static_cast<const unsigned char*>(data);
        out.insert(out.end(), p, p + num_bytes);
    }

    void close() override { closed = true; }
    void setNoDelayEnabled(bool enabled) override { no_delay = enabled; }
    void enableTCPKeepAlive(float period_s) override { keep_alive_period_s = period_s; }

    // A read never waits: data is there, or the end is.
    bool readable(double) override { return true; }

    size_t bytesLeft() const { return in.size() - in_pos; }

    std::vector<unsigned char> in;
    size_t in_pos = 0;
    std::vector<unsigned char> out;
    size_t max_piece = std::numeric_limits<size_t>::max();
    bool closed = false;
    bool no_delay = false;
    float keep_alive_period_s = 0;
};
