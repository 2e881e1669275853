/*
 * Fills the result by inverse mapping: each output pixel becomes a unit direction, then a point on
 * the probe's disc, which is sampled.
 */
#include "graphics/LightProbe.h"

#include <cmath>

RefPtr<Image> angularMapToLatLong(const Image& probe)
{
    const size_t W = probe.width();
    const size_t H = probe.height();
    RefPtr<Image> result(new Image(W, H));
    const float pi = 3.14159265358979323846f;
    for (size_t i = 0; i < H; ++i)
    {
        const float theta = (float)i * pi / (float)H;
        for (size_t j = 0; j < W; ++j)
        {
            const float phi = -2 * pi * (float)j / (float)W;
            const float dx = std::cos(phi) * std::sin(theta);
            const float dy = std::cos(theta);
            const float dz = std::sin(phi) * std::sin(theta);
            const float rho = std::sqrt(dx * dx + dy * dy);
            float r = 0;
            // acos is NaN if rounding takes dz past 1; r then stays 0, as when rho is 0.
            if (rho != 0 && dz >= -1 && dz <= 1)
                r = std::acos(dz) * (1 / pi) / rho;
            // Maps [-1, 1] to [0, 1]: direction +x has r = 0.5 and samples (0.75, 0.5).
            result->getPixel(j, i) =
                probe.sampleColourBilinear((dx * r + 1) * 0.5f, (1 - r * dy) * 0.5f);
        }
    }
    return result;
}
