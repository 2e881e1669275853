#pragma once

#include "api/host/OStream.h"

#include <string>

namespace Vestra
{

// Collects the written text in memory. The text is kept in an amortised buffer, so a large
// document is built in linear time; getText() gives it as a String of exactly its length.
class BufferOStream : public OStream
{
public:
    BufferOStream() {}
    ~BufferOStream() override {}

    OStream& write(const String& text) override
    {
        buffer.append(text.data(), text.size());
        return *this;
    }

    // The shortest text that reads back as the same double.
    OStream& write(double x) override;

    String getText() const { return String(buffer); }
    const std::string& getStdString() const { return buffer; }

private:
    std::string buffer;
};

} // namespace Vestra
