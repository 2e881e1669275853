// Decodes arbitrary bytes as a EXR file.
#include "fuzz/graphics/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return decodeFuzzInput("exr", data, size,
                           [](const std::string& path)
                           { return ImFormatDecoder::decodeEXR(path); });
}
