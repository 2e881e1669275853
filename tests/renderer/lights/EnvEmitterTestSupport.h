#pragma once

#include "foundation/Vec4f.h"
#include "renderer/base/SpectralVector.h"

#include <ostream>

// What the environment-emitter tests share: the receiving-surface cases and a path's
// wavelengths.
namespace envtest
{
// A receiving surface: a normal (or none) and whether it samples both hemispheres.
struct NormalCase
{
    const char* name;
    bool has_normal;
    Vec4f normal;
    bool two_sided;

    const Vec4f* normalOrNull() const { return has_normal ? &normal : nullptr; }
};

inline void PrintTo(const NormalCase& c, std::ostream* os)
{
    *os << c.name;
}

// 8 wavelengths 37.5 nm apart from 410 nm.
inline SpectralVector testWavelengths()
{
    SpectralVector w;
    for (int i = 0; i < 8; ++i)
        w[i] = 410.0f + 37.5f * static_cast<float>(i);
    return w;
}
} // namespace envtest
