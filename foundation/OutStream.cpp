/*
 * Builds the length-prefixed string write from the subclass's own virtual writes.
 */
#include "foundation/OutStream.h"

void OutStream::writeStringLengthFirst(const std::string& s)
{
    writeUInt32(static_cast<uint32_t>(s.size()));
    writeData(s.data(), s.size());
}
