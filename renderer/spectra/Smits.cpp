#include "renderer/spectra/Smits.h"

#include <smmintrin.h>

#include <cmath>

namespace
{

// Smits' published basis spectra, padded to 12 entries so that the 10 bins are
// three 4-float vectors.
alignas(16) const float white_basis[12] = {1.0f,    1.0f, 0.9999f, 0.9993f, 0.9992f, 0.9998f,
                                           1.0f,    1.0f, 1.0f,    1.0f,    0.0f,    0.0f};
alignas(16) const float cyan_basis[12] = {0.9710f, 0.9426f, 1.0007f, 1.0007f, 1.0007f, 1.0007f,
                                          0.1564f, 0.0f,    0.0f,    0.0f,    0.0f,    0.0f};
alignas(16) const float magenta_basis[12] = {1.0f,    1.0f, 0.9685f, 0.2229f, 0.0f, 0.0458f,
                                             0.8369f, 1.0f, 1.0f,    0.9959f, 0.0f, 0.0f};
alignas(16) const float yellow_basis[12] = {0.0001f, 0.0f,    0.1088f, 0.6651f, 1.0f, 1.0f,
                                            0.9996f, 0.9586f, 0.9685f, 0.9840f, 0.0f, 0.0f};
alignas(16) const float red_basis[12] = {0.1012f, 0.0515f, 0.0f,    0.0f,    0.0f, 0.0f,
                                         0.8325f, 1.0149f, 1.0149f, 1.0149f, 0.0f, 0.0f};
alignas(16) const float green_basis[12] = {0.0f,    0.0f, 0.0273f, 0.7937f, 1.0f,    0.9418f,
                                           0.1719f, 0.0f, 0.0f,    0.0025f, 0.0f,    0.0f};
alignas(16) const float blue_basis[12] = {1.0f,    1.0f,    0.8916f, 0.3323f, 0.0f, 0.0f,
                                          0.0003f, 0.0369f, 0.0483f, 0.0496f, 0.0f, 0.0f};

// white x w + a x a_coeff + b x b_coeff.
struct Decomposition
{
    float w;
    const float* a;
    float a_coeff;
    const float* b;
    float b_coeff;
};

Decomposition decompose(const Colour3f& c)
{
    const float r = c.r, g = c.g, b = c.b;
    if (r <= g)
    {
        if (r <= b) // red smallest
        {
            if (g <= b)
                return {r, cyan_basis, g - r, blue_basis, b - g};
            return {r, cyan_basis, b - r, green_basis, g - b};
        }
        // blue smallest, b < r <= g
        return {b, yellow_basis, r - b, green_basis, g - r};
    }
    if (g <= b) // green smallest
    {
        if (r <= b)
            return {g, magenta_basis, r - g, blue_basis, b - r};
        return {g, magenta_basis, b - g, red_basis, r - b};
    }
    // blue smallest, b < g < r
    return {b, yellow_basis, g - b, red_basis, r - g};
}

inline float binValue(const Decomposition& d, int k)
{
    return white_basis[k] * d.w + d.a[k] * d.a_coeff + d.b[k] * d.b_coeff;
}

} // namespace

std::vector<float> smitsRGBToBins(const Colour3f& rgb)
{
    const Decomposition d = decompose(rgb);
    std::vector<float> bins(10);
    for (int k = 0; k < 10; ++k)
        bins[k] = binValue(d, k);
    return bins;
}

float smitsRGBToSpectrumSingle(const Colour3f& rgb, float wavelength_nm)
{
    // The bin position is a float product; the half is taken off in double and
    // the result rounded to the nearest integer, ties to even, so that exact bin
    // boundaries can fall to the lower bin. fmax and fmin also take NaN to bin 0,
    // so the conversion is always defined.
    const float pos = (wavelength_nm - 380.0f) * 0.029411765f;
    const double centred = (double)pos - 0.5;
    const int k = (int)std::nearbyint(std::fmin(std::fmax(centred, 0.0), 9.0));
    return binValue(decompose(rgb), k);
}

SmitsBins smitsBins(const Colour3f& rgb)
{
    const Decomposition d = decompose(rgb);
    SmitsBins bins;
    const __m128 w = _mm_set1_ps(d.w), ca = _mm_set1_ps(d.a_coeff), cb = _mm_set1_ps(d.b_coeff);
    for (int q = 0; q < 3; ++q)
    {
        const __m128 v = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(_mm_load_ps(white_basis + 4 * q), w),
                       _mm_mul_ps(_mm_load_ps(d.a + 4 * q), ca)),
            _mm_mul_ps(_mm_load_ps(d.b + 4 * q), cb));
        _mm_store_ps(bins.v + 4 * q, v);
    }
    return bins;
}

void smitsBinsToSpectrum(const SmitsBins& bins, const SpectralVector& wavelengths,
                         SpectralVector& values_out)
{
    // Truncated bin index, clamped to 0-9 as a float so that no wavelength reads
    // past the bins (max with 0 first also takes NaN to bin 0).
    const __m128 offset = _mm_set1_ps(380.0f), recip_width = _mm_set1_ps(0.029411765f);
    const __m128 last = _mm_set1_ps(9.0f);
    alignas(16) int idx[8];
    for (int h = 0; h < 2; ++h)
    {
        const __m128 f = _mm_mul_ps(_mm_sub_ps(wavelengths.half(h), offset), recip_width);
        _mm_store_si128(reinterpret_cast<__m128i*>(idx + 4 * h),
                        _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(f, _mm_setzero_ps()), last)));
    }
    for (int k = 0; k < 8; ++k)
        values_out[k] = bins.v[idx[k]];
}

void smitsRGBToSpectrum(const Colour3f& rgb, const SpectralVector& wavelengths,
                        SpectralVector& values_out)
{
    smitsBinsToSpectrum(smitsBins(rgb), wavelengths, values_out);
}
