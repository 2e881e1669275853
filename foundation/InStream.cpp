/*
 * Builds length-prefixed string reading on the virtual reads that a derived stream supplies.
 */
#include "foundation/InStream.h"

#include "foundation/Exception.h"
#include "foundation/StringUtils.h"

std::string InStream::readStringLengthFirst(uint64_t max_string_length)
{
    const uint32_t length = readUInt32();
    if (length > max_string_length)
        throw Vestra::Exception("String length too long (length=" + StringUtils::toString(length) +
                                ")");
    std::string s(length, '\0');
    // For length 0, &s[0] refers to the terminator and no bytes are requested.
    readData(&s[0], length);
    return s;
}
