#pragma once

#include "api/host/OStream.h"

#include <cstdio>
#include <string>

namespace Vestra
{

// Text output to a file, created or truncated when the stream is constructed. A file that
// cannot be opened raises nothing and later writes are dropped: callers that must know ask
// isOpen(). A failing write of an open file throws VestraException with the system's cause.
class OFStream : public OStream
{
public:
    explicit OFStream(const String& path);
    ~OFStream() override;
    OFStream(const OFStream&) = delete;
    OFStream& operator=(const OFStream&) = delete;

    OStream& write(const String& text) override;

    // Six significant digits, the shorter of fixed and scientific notation, as a standard
    // output stream formats a double by default.
    OStream& write(double x) override;

    bool isOpen() const { return file != nullptr; }

    // Text of the error that kept the file from opening; empty when it opened.
    const std::string& getOpenError() const { return open_error; }

    // Flushes and closes; throws VestraException when the data could not be written.
    void close();

private:
    void writeBytes(const char* data, size_t n);
    void throwWriteError(int err);

    std::string path;
    std::FILE* file;
    std::string open_error;
};

} // namespace Vestra
