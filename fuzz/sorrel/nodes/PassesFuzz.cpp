// Lexes, parses and links arbitrary bytes as one Sorrel buffer and runs every pass over it in a
// machine without native code, with and without the domain checks. A program may be refused only
// with a Sorrel::BaseException carrying a message; anything else thrown, a crash, a hang (the
// replay's time limit) or a leak is a finding.

#include "fuzz/sorrel/nodes/FuzzedProgram.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const bool variant : {false, true})
        FuzzedProgram program(text, variant);
    return 0;
}
