// Decodes arbitrary bytes as a BMP file.
#include "fuzz/graphics/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return decodeFuzzInput("bmp", data, size,
                           [](const std::string& path)
                           { return ImFormatDecoder::decodeBMP(path); });
}
