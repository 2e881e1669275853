#pragma once

#include "foundation/InStream.h"
#include "foundation/OutStream.h"
#include "foundation/ThreadSafeRefCounted.h"

#include <cstdint>
#include <string>

class MySocketExcep
{
public:
    // No connection to the peer could be established (connecting failed), or any other failure.
    enum Kind
    {
        Kind_NoConnection = 0,
        Kind_Other = 3
    };

    MySocketExcep(std::string message, int kind) : message_(std::move(message)), kind_(kind) {}

    const std::string& what() const { return message_; }
    int getKind() const { return kind_; }

private:
    std::string message_;
    int kind_;
};

// A TCP-like byte stream in both directions, with the network encoding: 32-bit integers go most
// significant byte first, a 64-bit integer as its low 32-bit word and then its high word (each
// most significant byte first), floats and doubles (through writeFloat, writeDouble and
// readDouble) in the host's own byte order.
//
// The integer, string and drain operations are written once here over the raw operations, so
// that the socket and the test tree's in-memory stand-in share them.
class SocketInterface : public InStream, public OutStream, public ThreadSafeRefCounted
{
public:
    ~SocketInterface() override {}

    int32_t readInt32() override;
    uint32_t readUInt32() override;
    // Fills exactly num_bytes or throws MySocketExcep; "Connection Closed." when the peer ends
    // the stream first. A length of 0 receives nothing.
    void readData(void* buffer, uint64_t num_bytes) override = 0;
    bool endOfStream() override { return false; }

    // Ends the connection: safe from any thread, and makes an operation blocked on the stream in
    // another thread fail.
    virtual void close() = 0;

    // One receive of at most max_num_bytes; 0 when the peer has ended the stream.
    virtual size_t readSomeBytes(void* buffer, size_t max_num_bytes) = 0;

    virtual void setNoDelayEnabled(bool enabled) = 0;
    virtual void enableTCPKeepAlive(float period_s) = 0;

    // Whether a read would not block: data is waiting, or the stream has ended or failed (the
    // next read reports which). Waits at most timeout_s seconds.
    virtual bool readable(double timeout_s) = 0;

    void writeInt32(int32_t value) override;
    void writeUInt32(uint32_t value) override;
    void writeData(const void* data, uint64_t num_bytes) override = 0;

    void writeUInt64(uint64_t value);
    uint64_t readUInt64();

    // The bytes and a terminating 0, in one writeData.
    void writeStringNullTerminated(const std::string& s);

    // Reads bytes up to a 0 byte, which ends the string and is not part of it. A string of
    // exactly max_string_length characters is accepted; the byte that would make it longer is
    // consumed, and then MySocketExcep "String too long" is thrown. One receive per byte: meant
    // for the protocol's short texts.
    std::string readString(size_t max_string_length);

    // Receives and discards until the peer ends the stream.
    void readTillClosed();
};
