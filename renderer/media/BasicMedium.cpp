/*
 * Samples scattering distances and evaluates transmittance for a medium whose absorption and
 * scattering come from volume parameters, eight wavelength lanes at a time. The constructor
 * settles which route both estimators take: closed exponentials when both parameters are constant,
 * random tracking against the majorant otherwise. In the closed forms, a medium with a phase
 * function must report the same densities from both estimators for the same segment, so the two
 * have to change together. Lane 7 steers that sampling for hero-lane media and the smallest
 * extinction for the others.
 */
#include "renderer/media/BasicMedium.h"

#include "renderer/base/SampleSource.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
bool heroLane(VolumeParameter* scattering)
{
    // Coloured scattering needs a hero lane; with nearly grey scattering one distance can serve
    // all lanes with moderate weights.
    return !scattering->isNearlyGrey();
}

} // namespace

// The base class is initialised before the members, so the hero-lane choice has to read the raw
// scattering argument, which must not be null.
BasicMedium::BasicMedium(const std::string& name_, int32_t precedence_,
                         VolumeParameter* absorption_, PhaseFunction* phase_function_,
                         VolumeParameter* scattering_, float ior_, float cauchy_b_coeff_,
                         float max_extinction_coeff_, bool fast_sss_, const IORTable* ior_table_)
    : Medium(name_, precedence_, heroLane(scattering_), phase_function_, fast_sss_, ior_,
             cauchy_b_coeff_, ior_table_),
      absorption(absorption_), scattering(scattering_), max_extinction_coeff(max_extinction_coeff_),
      inverse_max_extinction(1.0f / max_extinction_coeff_), cauchy_b_coeff(cauchy_b_coeff_),
      homogeneous(absorption_->isConstant() && scattering_->isConstant())
{
    // Written as a negated range test so that a NaN majorant is rejected too. Homogeneous media
    // skip the check because their closed forms use neither the majorant nor its inverse.
    if (!homogeneous && !(max_extinction_coeff > 0.0f && max_extinction_coeff <= FLT_MAX))
        throw MediumExcep("Medium '" + name +
                          "': max_extinction_coeff must be finite and positive for a medium whose "
                          "coefficients vary in space.");
}

BasicMedium::~BasicMedium() {}

float BasicMedium::sampleScatterDistance(ThreadContext& context, const Vec4f& o, const Vec4f& d,
                                         const SpectralVector& wavelengths, SampleSource& samples,
                                         float max_dist, SpectralVector& weight_out,
                                         bool start_is_medium_event, float& fwd_out,
                                         float& rev_out) const
{
    const float L = max_dist;
    if (homogeneous)
    {
        // Constant coefficients can be read at the origin and hold for the whole segment.
        SpectralVector sigma_a, sigma_s;
        coefficients(context, o, wavelengths, sigma_a, sigma_s);
        const SpectralVector sigma_t = sigma_a + sigma_s;
        if (hero_lane)
        {
            const float sigma = sigma_t[7];
            const float u = samples.next1D();
            // Zero extinction gives an infinite distance, so the test below always takes the pass
            // branch and never divides by sigma.
            const float s =
                sigma > 0.0f ? unitFreePath(u) / sigma : std::numeric_limits<float>::infinity();
            if (L > s)
            {
                // Each lane gets lane 7's albedo: sigma_s = 0.3 and sigma_t = 0.4 give 0.75.
                weight_out = SpectralVector(sigma_s[7] / sigma);
                // 1 - u stands for exp(-sigma s), so this is the density per unit length of
                // stopping at s.
                fwd_out = sigma * (1.0f - u);
                // Seen from the far end, arriving at a medium event takes a density, while
                // arriving at a surface takes only the probability of getting that far.
                rev_out = start_is_medium_event ? sigma * (1.0f - u) : 1.0f - u;
                return s;
            }
            const SpectralVector T = transmittanceLanes(sigma_t, L);
            const float t7 = T[7];
            // Lane 7 passes with probability t7, so dividing by it leaves weight 1 there and
            // corrects the other lanes for their own extinction.
            weight_out = T / t7;
            fwd_out = t7;
            rev_out = start_is_medium_event ? t7 * sigma : t7;
            return s;
        }
        // Sampling with the smallest extinction keeps the exponents of the weights below at or
        // under zero, so the exponentials cannot exceed 1.
        const float m = sigma_t.min();
        float s = std::numeric_limits<float>::infinity();
        // With m = 0 no random number is drawn and the distance stays infinite, which makes the
        // result a pass.
        if (m > 0.0f)
        {
            const float u = samples.next1D();
            s = unitFreePath(u) / m;
            if (L > s)
            {
                // Each lane's sigma_s exp(-sigma_t s) over the sampled density m exp(-m s). For m
                // = 0.5, sigma_t = 0.7, sigma_s = 0.6 and s = 2 that is exp(-0.4) * 1.2, about
                // 0.80.
                weight_out = expLanes((sigma_t - m) * -s) * sigma_s / m;
                fwd_out = m * (1.0f - u);
                rev_out = start_is_medium_event ? m * (1.0f - u) : 1.0f - u;
                return s;
            }
        }
        const SpectralVector T = transmittanceLanes(sigma_t, L);
        // The lane with the least extinction transmits most, so M is exp(-m L), the probability of
        // passing, and no pass weight exceeds 1.
        const float M = T.max();
        weight_out = T / M;
        fwd_out = M;
        rev_out = start_is_medium_event ? M * m : M;
        return s;
    }

    // Weighted delta tracking: tentative collisions at rate sigma_bar, each real with
    // probability m / sigma_bar (m the smallest extinction of the lanes). Null collisions weight
    // lane i by (sigma_bar - sigma_t_i) / (sigma_bar - m) and real ones by sigma_s_i / m, each the
    // ratio of that lane's collision density to the probability of the choice made, so that every
    // lane's expected weight is its own transmittance or scattering density.
    fwd_out = 0.5f;
    // Tracked results report this constant whatever the distance; the weights alone carry the
    // estimate.
    rev_out = 0.5f;
    SpectralVector W(1.0f);
    float t = 0.0f;
    for (int step = 0; step < MAX_TRACKING_STEPS; ++step)
    {
        // Steps are exponential at the majorant's rate: with a majorant of 2, a unit path of 1
        // advances 0.5.
        t += unitFreePath(samples.next1D()) * inverse_max_extinction;
        if (t > L)
        {
            weight_out = W;
            // A distance past the segment's end is how a pass is told from a collision.
            return L + 1.0f;
        }
        SpectralVector sigma_a, sigma_s;
        coefficients(context, pointAlong(o, d, t), wavelengths, sigma_a, sigma_s);
        const SpectralVector sigma_t = sigma_a + sigma_s;
        const float m = sigma_t.min();
        // With a majorant of 2 and m = 0.5 a collision is real with probability 0.25; otherwise a
        // lane with sigma_t = 1 is scaled by 1 / 1.5. When m = 0 the test fails, which protects
        // the division by m.
        if (samples.next1D() < m * inverse_max_extinction)
        {
            weight_out = W * sigma_s / m;
            return t;
        }
        // Reached only when m < sigma_bar, so the divisor is positive.
        W *= (SpectralVector(max_extinction_coeff) - sigma_t) / (max_extinction_coeff - m);
    }
    // Given up: a pass (a distance beyond the segment) that carries nothing.
    weight_out = SpectralVector(0.0f);
    return L + 1.0f;
}

void BasicMedium::evaluateTransmittance(ThreadContext& context, const Vec4f& o, const Vec4f& d,
                                        const SpectralVector& wavelengths, bool, float dist,
                                        SampleSource& samples, SpectralVector& transmittance_out,
                                        bool start_is_medium_event, bool end_is_medium_event,
                                        float& fwd_out, float& rev_out) const
{
    const float L = dist;
    if (homogeneous)
    {
        SpectralVector sigma_a, sigma_s;
        coefficients(context, o, wavelengths, sigma_a, sigma_s);
        const SpectralVector sigma_t = sigma_a + sigma_s;
        const SpectralVector T = transmittanceLanes(sigma_t, L);
        transmittance_out = T;
        // Without a phase function both densities are 1, whatever the end points are.
        if (phase_function.isNull())
        {
            fwd_out = 1.0f;
            rev_out = 1.0f;
        }
        else if (hero_lane)
        {
            // The forward density depends on how the segment ends, the reverse one on how it
            // starts; a medium event adds the factor sigma_t.
            fwd_out = end_is_medium_event ? sigma_t[7] * T[7] : T[7];
            rev_out = start_is_medium_event ? sigma_t[7] * T[7] : T[7];
        }
        else
        {
            // Same pairing as the sampler's grey branch: M is the pass probability and m the
            // collision rate.
            const float M = T.max();
            const float m = sigma_t.min();
            fwd_out = end_is_medium_event ? m * M : M;
            rev_out = start_is_medium_event ? m * M : M;
        }
        return;
    }

    // Delta tracking in every lane at once, sharing the random numbers: a tentative collision
    // ends lane i (transmittance 0) with probability sigma_t_i / sigma_bar.
    fwd_out = 0.5f;
    rev_out = 0.5f;
    SpectralVector T(1.0f);
    float t = 0.0f;
    for (int step = 0; step < MAX_TRACKING_STEPS; ++step)
    {
        t += unitFreePath(samples.next1D()) * inverse_max_extinction;
        if (t > L)
        {
            transmittance_out = T;
            return;
        }
        SpectralVector sigma_a, sigma_s;
        coefficients(context, pointAlong(o, d, t), wavelengths, sigma_a, sigma_s);
        const SpectralVector sigma_t = sigma_a + sigma_s;
        // One number serves all lanes, so at a given collision a denser lane ends whenever a
        // thinner one does. With a majorant of 2, sigma_t = 1 ends for u below 0.5.
        const float u = samples.next1D();
        for (int i = 0; i < 8; ++i)
            if (sigma_t[i] * inverse_max_extinction > u)
                T[i] = 0.0f;
        // Ended lanes stay at 0, so further steps could not change the result.
        if (T.max() == 0.0f)
        {
            transmittance_out = T;
            return;
        }
    }
    transmittance_out = SpectralVector(0.0f);
}

float BasicMedium::scatteringAlbedo(ThreadContext& context, const Vec4f& pos,
                                    const SpectralVector& wavelengths) const
{
    SpectralVector sigma_a, sigma_s;
    coefficients(context, pos, wavelengths, sigma_a, sigma_s);
    const SpectralVector sigma_t = sigma_a + sigma_s;
    // The divisor is the extinction the homogeneous sampler draws its distances with. The
    // numerator may come from another lane, so the ratio is not bounded by 1.
    const float denominator = hero_lane ? sigma_t[7] : sigma_t.min();
    const float numerator = sigma_s.max();
    // Nothing to divide by: a lane that neither absorbs nor scatters.
    if (!(denominator > 0.0f))
        return numerator > 0.0f ? 1.0f : 0.0f;
    return numerator / denominator;
}

float BasicMedium::scatteringCoefficient(ThreadContext& context, const Vec4f& pos,
                                         float wavelength) const
{
    // All lanes carry the same wavelength here, so reading lane 7 is enough.
    SpectralVector sigma_s;
    scattering->evaluate(context, pos, SpectralVector(wavelength), sigma_s);
    return sigma_s[7];
}

float BasicMedium::maxExtinction(const Vec4f&, const Vec4f&, const SpectralVector&) const
{
    return max_extinction_coeff;
}

void BasicMedium::fastSSSTransmittance(ThreadContext& context, const Vec4f& pos, const Vec4f&,
                                       const SpectralVector& wavelengths, bool, float dist,
                                       SampleSource&, SpectralVector& out) const
{
    // The coefficients at pos stand for the whole distance, even in a medium that varies.
    SpectralVector sigma_a, sigma_s;
    coefficients(context, pos, wavelengths, sigma_a, sigma_s);
    // For sigma_a = 0.1 and sigma_s = 2.9 this is 0.9, an effective extinction of about 0.95;
    // without absorption it is 0 and the transmittance 1.
    const SpectralVector q = SpectralVector(3.0f) * sigma_a * (sigma_a + sigma_s);
    SpectralVector effective;
    effective.set(_mm_sqrt_ps(q.half(0)), _mm_sqrt_ps(q.half(1)));
    out = transmittanceLanes(effective, dist);
}
