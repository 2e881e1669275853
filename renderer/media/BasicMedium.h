#pragma once

#include "renderer/media/Medium.h"
#include "renderer/media/MediumMaths.h"
#include "renderer/spectra/FastExp.h"
#include "renderer/textures/MatParameter.h"

#include <cmath>

// An absorbing and scattering medium (glass, liquids, translucent solids, skin) whose
// coefficients are volume parameters. When both are constant the medium is homogeneous and
// distances and transmittances have closed forms; otherwise they are estimated by tracking
// against the majorant max_extinction_coeff, which must bound the extinction
// sigma_t = sigma_a + sigma_s everywhere (where it does not, estimates stay finite but are
// biased and weights may turn negative).
class BasicMedium : public Medium
{
public:
    // Tracking loops end after this many steps: the sampler then reports a pass with weight 0,
    // the transmittance is 0.
    static constexpr int MAX_TRACKING_STEPS = 100000;

    // Throws MediumExcep (naming the medium) for a bad IOR table and for a heterogeneous medium
    // whose max_extinction_coeff is not finite and positive.
    BasicMedium(const std::string& name, int32_t precedence, VolumeParameter* absorption,
                PhaseFunction* phase_function, VolumeParameter* scattering, float ior,
                float cauchy_b_coeff, float max_extinction_coeff, bool fast_sss,
                const IORTable* ior_table = nullptr);
    ~BasicMedium() override;

    float sampleScatterDistance(ThreadContext& context, const Vec4f& origin, const Vec4f& dir,
                                const SpectralVector& wavelengths, SampleSource& samples,
                                float max_dist, SpectralVector& weight_out,
                                bool start_is_medium_event, float& fwd_out,
                                float& rev_out) const override;
    void evaluateTransmittance(ThreadContext& context, const Vec4f& origin, const Vec4f& dir,
                               const SpectralVector& wavelengths, bool single_wavelength,
                               float dist, SampleSource& samples, SpectralVector& transmittance_out,
                               bool start_is_medium_event, bool end_is_medium_event, float& fwd_out,
                               float& rev_out) const override;
    // max sigma_s over sigma_t of lane 7 (hero-lane media) or over the smallest sigma_t; 0 where
    // nothing scatters.
    float scatteringAlbedo(ThreadContext& context, const Vec4f& pos,
                           const SpectralVector& wavelengths) const override;
    float scatteringCoefficient(ThreadContext& context, const Vec4f& pos,
                                float wavelength) const override;
    float maxExtinction(const Vec4f& origin, const Vec4f& dir,
                        const SpectralVector& wavelengths) const override;
    // exp(-sqrt(3 sigma_a (sigma_a + sigma_s)) dist) per lane: the attenuation of diffusion with
    // its effective extinction.
    void fastSSSTransmittance(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
                              const SpectralVector& wavelengths, bool single_wavelength, float dist,
                              SampleSource& samples, SpectralVector& out) const override;

    RefPtr<VolumeParameter> absorption;
    RefPtr<VolumeParameter> scattering;
    float max_extinction_coeff;
    float inverse_max_extinction;
    float cauchy_b_coeff;
    bool homogeneous;

private:
    void coefficients(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths,
                      SpectralVector& sigma_a, SpectralVector& sigma_s) const
    {
        absorption->evaluate(context, pos, wavelengths, sigma_a);
        scattering->evaluate(context, pos, wavelengths, sigma_s);
    }
};

// e^x for 4 lanes; arguments below -87.3 (where exp4 stops at the smallest normal floats) and
// NaN give 0.
inline __m128 expHalf(__m128 x)
{
    const __m128 kept = _mm_cmpge_ps(x, _mm_set1_ps(-87.3f));
    return _mm_and_ps(kept, exp4(x));
}

// e^x in each lane.
inline SpectralVector expLanes(const SpectralVector& x)
{
    return SpectralVector(expHalf(x.half(0)), expHalf(x.half(1)));
}

// exp(-sigma_i L) in each lane: 1 where sigma_i = 0, also for an infinite L (whose product with
// 0 would be NaN).
inline SpectralVector transmittanceLanes(const SpectralVector& sigma, float L)
{
    const __m128 minus_l = _mm_set1_ps(-L), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 a = sigma.half(0), b = sigma.half(1);
    return SpectralVector(
        _mm_blendv_ps(expHalf(_mm_mul_ps(a, minus_l)), one, _mm_cmpeq_ps(a, zero)),
        _mm_blendv_ps(expHalf(_mm_mul_ps(b, minus_l)), one, _mm_cmpeq_ps(b, zero)));
}
