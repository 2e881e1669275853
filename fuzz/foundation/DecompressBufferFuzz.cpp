#include "foundation/BufferCompression.h"

#include "foundation/Exception.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// Decompresses arbitrary bytes the way a reader of sky data does: read the recorded size, check
// it against a limit of its own, allocate exactly that much and inflate. Then checks that
// compressing the input and decompressing it again gives the input back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint32_t max_size = 1 << 20;
    try
    {
        const uint32_t recorded = getDecompressedSize(data, size);
        if (recorded <= max_size)
        {
            std::vector<uint8_t> dst(recorded);
            decompressBuffer(data, size, dst.data(), dst.size());
        }
    }
    catch (const Vestra::Exception&)
    {
    }

    std::vector<uint8_t> compressed;
    compressBuffer(data, size, compressed);
    std::vector<uint8_t> back(getDecompressedSize(compressed.data(), compressed.size()));
    decompressBuffer(compressed.data(), compressed.size(), back.data(), back.size());
    if (back.size() != size || (size > 0 && std::memcmp(back.data(), data, size) != 0))
        abort();
    return 0;
}
