#pragma once

// Shared by the Sobol tests: the process-wide direction-number table, loaded from the staged
// Resources folder exactly as the programs load it.

#include "foundation/PlatformUtils.h"
#include "foundation/SobolDirectionNumbers.h"

#include <cstdint>
#include <string>

namespace SobolTestSupport
{

inline std::string resourceDir()
{
    return PlatformUtils::getResourceDirectoryPath();
}

inline void ensureLoaded()
{
    loadSobolDirectionNumbers(resourceDir());
}

// Independent of both generators: the point of index i in dimension d is the XOR of the
// direction numbers of the set bits of i's Gray code.
inline uint32_t referencePoint(const uint32_t* by_dim, uint32_t d, uint32_t i)
{
    const uint32_t gray = i ^ (i >> 1);
    uint32_t x = 0;
    for (uint32_t b = 0; b < 32; ++b)
        if (gray & (1u << b))
            x ^= by_dim[32 * d + b];
    return x;
}

} // namespace SobolTestSupport
