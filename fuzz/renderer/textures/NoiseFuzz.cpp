// Evaluates every noise function and every table read at coordinates, octave counts, jitters
// and fractal parameters taken from arbitrary bytes, as shaders and scene parameters hand them
// over: NaN, infinities, denormals and huge values included. Nothing may read outside a table
// or convert an out-of-range float to an integer (UBSan), nothing may take unbounded time, and
// the documented ranges must hold: finite noise, cell values in [0, 1), non-negative Voronoi
// distances, table reads between the table's extremes wherever the coordinates lie in [0, 1].

#include "renderer/textures/MaterialTables.h"
#include "renderer/textures/Noise.h"
#include "fuzz/FuzzBytes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool inUnit(float x)
{
    return x >= 0.f && x <= 1.f;
}

struct Range
{
    float lo, hi;
    Range(const float* table, size_t size)
        : lo(*std::min_element(table, table + size)), hi(*std::max_element(table, table + size))
    {
    }
};

void checkTableRead(float value, const Range& r, bool in_range)
{
    if (in_range)
        check(value >= r.lo - 1e-5f && value <= r.hi + 1e-5f);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = (NoiseTables::init(), true);
    (void)initialised;
    static const Range range64A(lookupGrid64A, 4096), range64B(lookupGrid64B, 4096),
        range32(lookupGrid32, 1024), range32x16(lookupGrid32x16, 16384);
    FuzzBytes b{data, size};
    while (b.n >= 4)
    {
        const Vec4f p(b.f(), b.f(), b.f(), b.f());
        const float a = b.f(), c = b.f(), d = b.f();
        // Octave counts are kept small here except for a rare absurd one, so runs stay fast;
        // the clamp itself bounds every count.
        const int32_t oct_raw = b.i();
        const int octaves = (oct_raw & 0xFF000000) == 0x7F000000 ? oct_raw : oct_raw % 24;
        const float foct = std::isfinite(a) ? std::fmod(a, 24.f) : a;

        const bool finite = std::isfinite(p.x[0]) && std::isfinite(p.x[1]) && std::isfinite(p.x[2]);
        const float n3 = noise(p);
        check(std::isfinite(n3) && std::fabs(n3) < 2.f);
        check(!finite || n3 == n3);
        const float n2 = noise(p.x[0], p.x[1]);
        check(std::isfinite(n2) && std::fabs(n2) < 2.f);
        const Vec4f n4 = noise4Valued(p);
        const Vec4f n42 = noise4Valued(p.x[0], p.x[1]);
        for (int k = 0; k < 4; ++k)
            check(std::isfinite(n4.x[k]) && std::isfinite(n42.x[k]));

        const float f3 = fbm(p, octaves);
        check(std::isfinite(f3));
        check(std::isfinite(fbm(p.x[0], p.x[1], octaves)));
        check(std::isfinite(fbm4Valued(p, octaves).x[0]));
        check(std::isfinite(fbm4Valued(p.x[0], p.x[1], octaves).x[3]));
        fbmGradientBasis(p, c, d, foct);
        fbmRidgedBasis(p, c, d, foct);
        fbmVoronoiBasis(p, c, d, foct);
        multifractalGradientBasis(p, c, d, foct, a);
        multifractalRidgedBasis(p, c, d, foct, a);
        multifractalVoronoiBasis(p, c, d, foct, a);

        Vec4f closest;
        float dist = -1;
        voronoi3d(p, c, closest, dist);
        check(!(dist < 0.f));
        Vec2f closest2;
        voronoi(Vec2f(p.x[0], p.x[1]), c, closest2, dist);
        check(!(dist < 0.f));
        const float g = gridNoise(p.x[0], p.x[1], p.x[2], p.x[3]);
        check(g >= 0.f && g < 1.f);

        const float u[2] = {p.x[0], p.x[1]};
        const bool in2 = inUnit(p.x[0]) && inUnit(p.x[2]);
        checkTableRead(evalTable64x64A(p.x[0], p.x[2]), range64A, in2);
        checkTableRead(evalTable64x64B(p.x[0], p.x[2]), range64B, in2);
        checkTableRead(evalTable32x32(p.x[0], p.x[2]), range32, in2);
        const bool in3 = in2 && inUnit(p.x[3]);
        checkTableRead(evalTable32x32x16(p.x[0], p.x[2], p.x[3]), range32x16, in3);
        float out[2];
        evalTable64x64AVec(u, p.x[2], out);
        check(out[0] == evalTable64x64A(u[0], p.x[2]) || out[0] != out[0]);
        evalTable32x32x16Vec(u, p.x[2], p.x[3], out);
        check(out[1] == evalTable32x32x16(u[1], p.x[2], p.x[3]) || out[1] != out[1]);
    }
    return 0;
}
