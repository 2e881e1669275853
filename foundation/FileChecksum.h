#pragma once

#include <cstdint>
#include <string>

namespace FileChecksum
{

// The 64-bit content hash (XXH64, seed 1) of a whole file, by which network masters and slaves
// decide whether a file must be transferred. Throws Vestra::Exception when the file cannot be
// mapped or is empty.
uint64_t fileChecksum(const std::string& path);

} // namespace FileChecksum
