// Reads a MERL reflectance file (".binary") built from arbitrary bytes. The first input byte
// chooses the form: even, the input itself is the file (headers, short files); odd, the next
// 12 bytes are the header and the rest is repeated to fill the three planes, cut short by the
// amount the second byte gives (0: whole). Bad files must end in Vestra::Exception, never in a
// crash or an allocation before the size is known to fit; a table that loads must answer
// lookups at any directions from inside its storage.

#include "fuzz/FuzzBytes.h"
#include "fuzz/graphics/FuzzInputFile.h"
#include "renderer/materials/MeasuredBRDFTables.h"
#include "foundation/Exception.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace
{
const std::string& writeTiledFile(const uint8_t* data, size_t size)
{
    const std::string& path = fuzzInputPath("binary");
    FuzzBytes in{data, size};
    in.byte();
    const uint64_t cut = uint64_t{in.byte()} * 4099;
    uint8_t header[12];
    for (uint8_t& b : header)
        b = in.byte();
    const uint64_t total = BinaryBRDFTable::kDataBytes > cut ? BinaryBRDFTable::kDataBytes - cut
                                                            : 0;
    static std::vector<uint8_t> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = in.n ? in.p[i % in.n] : 0;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(header, 1, 12, f) != 12)
        abort();
    for (uint64_t written = 0; written < total;)
    {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(block.size(), total - written));
        if (fwrite(block.data(), 1, chunk, f) != chunk)
            abort();
        written += chunk;
    }
    if (fclose(f) != 0)
        abort();
    return path;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path =
        size > 0 && (data[0] & 1) ? writeTiledFile(data, size) : writeFuzzInput("binary", data, size);
    try
    {
        const BinaryBRDFTable table(path);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const Vec4f dirs[] = {Vec4f(0.f, 0.f, 1.f, 0.f),    Vec4f(0.f, 0.f, -1.f, 0.f),
                              Vec4f(0.6f, 0.f, 0.8f, 0.f),  Vec4f(-0.6f, 0.f, 0.8f, 0.f),
                              Vec4f(1.f, 0.f, 0.f, 0.f),    Vec4f(0.f, -1.f, 0.f, 0.f),
                              Vec4f(nan, 0.f, 1.f, 0.f),    Vec4f(0.f, 0.f, 0.f, 0.f)};
        float sum = 0.f;
        for (const Vec4f& s : dirs)
            for (const Vec4f& g : dirs)
            {
                const Colour3f c = table.lookupRGB(s, g);
                sum += c.r + c.g + c.b;
            }
        volatile float sink = sum;
        (void)sink;
    }
    catch (const Vestra::Exception&)
    {
    }
    return 0;
}
