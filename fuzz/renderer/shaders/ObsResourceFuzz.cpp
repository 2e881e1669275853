// Decodes a scrambled resource file made of arbitrary bytes. A damaged file must end in
// Vestra::Exception, never in a crash or an allocation beyond what its words can fill; a file
// that decodes must give the text that scrambling it again reproduces.

#include "foundation/Exception.h"
#include "foundation/StringScrambler.h"
#include "renderer/shaders/ObsResources.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string text;
    try
    {
        text = decodeObsResource(bytes, "fuzz input");
    }
    catch (const Vestra::Exception&)
    {
        return 0;
    }
    // Scrambling is a function of the text: decoding its words gives the text back.
    const std::vector<uint32_t> words = StringScrambler::scramble(text);
    std::string again(words.size() * 4, '\0');
    std::memcpy(&again[0], words.data(), again.size());
    if (decodeObsResource(again, "again") != text)
        __builtin_trap();
    return 0;
}
