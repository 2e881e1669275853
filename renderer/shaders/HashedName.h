#pragma once

#include <cstdint>
#include <string>

// The seeds of the one naming scheme of generated GPU code and of the names of the scrambled
// resource files. The program and the build tool that writes the resource files both include
// this header, so they hash with the same values; changing one renames every GPU identifier or
// every resource file, and the staged files must be written again.
constexpr uint64_t hashedNameSeed = 0x6c31a5f0d2b94e37ull;
constexpr uint64_t obsFileNameSeed = 0x3b9f6e21u; // 32 bits, widened

// The hashed form of an identifier: "l" and then, for bits 0 to 31 of the name's XXH64 (seed
// hashedNameSeed), least significant first, "l" for a 1 and "1" for a 0. 33 characters, a valid
// identifier in Sorrel and OpenCL C. Only 32 bits of the hash are kept, so two names can meet.
std::string hashedName(const std::string& name);

// The same into a buffer of at least hashedNameLength bytes (no terminator), allocation-free.
constexpr size_t hashedNameLength = 33;
void writeHashedName(const char* name, size_t name_len, char* out);

// The XXH64 with seed obsFileNameSeed of a resource's file name (the part of its logical name
// after the last separator): the upper-case hexadecimal of it names the file under "data/obs".
uint64_t obsFileNameHash(const std::string& file_name);
