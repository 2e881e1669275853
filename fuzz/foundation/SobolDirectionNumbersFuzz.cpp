// The direction-number table comes from an installed file, so its reader must refuse any
// damaged content with its message. The first input byte picks the form: even, the rest is the
// file as it stands (nearly always too short); odd, the rest is repeated to the table's full size
// so that the record checks and the direction-number recurrence see arbitrary records.
#include "foundation/Exception.h"
#include "foundation/SobolDirectionNumbers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool tiled = data[0] & 1;
    ++data;
    --size;

    static std::vector<uint8_t> buffer(size_t{SOBOL_TABLE_NUM_WORDS} * 4);
    static std::vector<uint32_t> by_dim(size_t{SOBOL_MAX_DIMENSIONS} * SOBOL_NUM_BITS);
    const uint8_t* file = data;
    size_t file_size = size;
    if (tiled)
    {
        for (size_t pos = 0; pos < buffer.size(); pos += size)
            std::memcpy(buffer.data() + pos, data, std::min(size, buffer.size() - pos));
        file = buffer.data();
        file_size = buffer.size();
    }

    std::unique_ptr<uint32_t[]> table;
    try
    {
        table = readSobolDirectionNumbers(file, file_size);
    }
    catch (const Vestra::Exception& e)
    {
        if (e.what() != "dirdata.bin file was invalid.")
            std::abort();
        return 0;
    }
    buildSobolDirectionNumbers(table.get(), SOBOL_MAX_DIMENSIONS, by_dim.data());
    return 0;
}
