// Decodes arbitrary bytes as a GIF file.
#include "fuzz/graphics/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return decodeFuzzInput("gif", data, size,
                           [](const std::string& path)
                           { return ImFormatDecoder::decodeGIF(path); });
}
