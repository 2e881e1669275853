/*
 * Integrates a spectrum against y-bar as a left Riemann sum in double, reaching the concrete class
 * only through the virtual evaluate.
 */
#include "renderer/spectra/Spectrum.h"

#include "renderer/spectra/ColourMatching.h"

float Spectrum::luminance() const
{
    double sum = 0.0;
    for (int n = 0; n < 200; ++n)
    {
        // Steps of 1.5 nm: n = 0 samples 400 nm and n = 199 samples 698.5 nm.
        const float lambda = (float)(n * 300.0 / 200.0 + 400.0);
        sum += (double)evaluate(lambda) * (double)cieXYZForWavelength(lambda).g;
    }
    return (float)(sum * 683.002 * (300 * 1e-9) / 200.0);
}
