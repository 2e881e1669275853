// Decodes arbitrary private-data text. Malformed text must end in Vestra::Exception, never in a
// crash or a hang; decoded text must be what the decoder promises (no control characters besides
// tab, line feed and carriage return).

#include "renderer/materials/MaterialPrivateData.h"
#include "foundation/Exception.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try
    {
        const std::string decoded = decodeMaterialPrivateData(text);
        for (unsigned char c : decoded)
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
                __builtin_trap();
    }
    catch (const Vestra::Exception&)
    {
    }
    return 0;
}
