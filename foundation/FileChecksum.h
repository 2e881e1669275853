#pragma once

#include <cstdint>
#include <string>

namespace FileChecksum
{

// The 64-bit content hash (XXH64, seed 1) of a whole file, by which network masters and slaves
// decide whether a file must be transferred. Throws Vestra::Exception when the file cannot be
// mapped or is empty.
uint64_t fileChecksum(const std::string& path);

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits, as sha256sum prints it: the
// checksums of installed files that become code.
std::string sha256Hex(const std::string& bytes);

} // namespace FileChecksum
