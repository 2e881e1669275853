// Decodes arbitrary bytes as a TIFF file.
#include "fuzz/graphics/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return decodeFuzzInput("tif", data, size,
                           [](const std::string& path)
                           { return ImFormatDecoder::decodeTIFF(path); });
}
