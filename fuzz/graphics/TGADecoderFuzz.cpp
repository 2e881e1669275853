// Decodes arbitrary bytes as a TGA file.
#include "fuzz/graphics/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return decodeFuzzInput("tga", data, size,
                           [](const std::string& path)
                           { return ImFormatDecoder::decodeTGA(path); });
}
