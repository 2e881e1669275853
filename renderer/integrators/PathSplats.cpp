/*
 * Turns the spectral sums of one finished path into film splats, in one of two exclusive forms:
 * raw wavelength buckets for receiver output, or one XYZ colour per light layer with an optional
 * alpha splat.
 */
#include "renderer/integrators/PathSplats.h"

#include "graphics/Colour3f.h"
#include "renderer/film/Splatter.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/base/PrimarySampleVector.h"

#include <algorithm>
#include <cmath>

void appendPathSplats(const SpectralVector* layer_sums, uint32_t num_layers,
                      const float wavelengths[8], float x, float y, float alpha,
                      const PathSplatSettings& settings, SplatList& out)
{
    if (settings.receiver_mode)
    {
        // At least one bucket, so the upper clamp n - 1 below is never negative.
        const int32_t n = std::max(1, settings.receiver_num_wavelength_buckets);
        for (uint32_t layer = 0; layer < num_layers; ++layer)
            for (int lane = 0; lane < 8; ++lane)
            {
                // A lane at exactly 700 nm (rounding of 400 + 300 u) stays in the last bucket.
                const float bucket = std::floor((float)n / 300.f * (wavelengths[lane] - 400.f));
                // With 16 buckets, 500 nm gives 16 / 300 x 100 = 5.33, hence channel 5.
                const int32_t channel = (int32_t)std::min((float)(n - 1), std::max(0.f, bucket));
                const float value = (float)n * layer_sums[layer][lane];
                out.push(Splat{x, y, value, value, value,
                               Splat::kSpectralTargetBase + (uint32_t)channel});
            }
        // Receiver output ends here, so neither the clamp nor the alpha splat applies to it.
        return;
    }

    Colour3f weights[8];
    cieBalancedXYZForWavelengths(wavelengths, weights);
    for (uint32_t layer = 0; layer < num_layers; ++layer)
    {
        const SpectralVector& sum = layer_sums[layer];
        bool all_zero = true;
        for (int lane = 0; lane < 8; ++lane)
            all_zero = all_zero && sum[lane] == 0.f;
        if (all_zero)
            continue;
        float X = 0.f, Y = 0.f, Z = 0.f;
        for (int lane = 0; lane < 8; ++lane)
        {
            X += sum[lane] * weights[lane].r;
            Y += sum[lane] * weights[lane].g;
            Z += sum[lane] * weights[lane].b;
        }
        // One factor for all three values keeps the hue: with a limit of 2, (4, 8, 2) becomes (1,
        // 2, 0.5). Each layer is clamped alone.
        if (settings.clamp_contributions)
        {
            const float largest = std::max(X, std::max(Y, Z));
            if (largest > settings.max_contribution)
            {
                const float scale = settings.max_contribution / largest;
                X *= scale;
                Y *= scale;
                Z *= scale;
            }
        }
        out.push(Splat{x, y, X, Y, Z, layer});
    }
    // Pushed even when every layer was black and skipped, so alpha does not depend on the light
    // found.
    if (settings.foreground_alpha)
        out.push(Splat{x, y, alpha, alpha, alpha, Splat::kAlphaTarget});
}
