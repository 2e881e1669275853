/*
 * Answers lighting queries about a sun disc and sky from small tables that the constructor fills.
 * It normalises the sun direction and clamps the turbidity first, since the sun spectrum, the
 * Perez coefficients, the zenith values and the two lookup tables are all computed from them.
 * After that no method changes the object. evaluate and sampleDirection share the disc test, the
 * radiance functions and the stored densities: directions come either from the sun's cone or
 * uniformly from the whole sphere, and the reported density adds up both ways of reaching a
 * direction.
 */
#include "renderer/lights/SkyLight.h"

#include "foundation/PrintOutput.h"
#include "foundation/StringUtils.h"
#include "renderer/lights/SkyTables.h"
#include "renderer/lights/SunFrame.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/ColourMatching.h"

#include <algorithm>
#include <cmath>

// The three values belong together: the disc's solid angle is 2 pi (1 - cos r), about 6.7806e-5
// sr, and its inverse, about 14748, is the density of a direction drawn uniformly inside the disc.
// Change one and the others must follow.
const double SkyLight::kSunRadius = 0.0046457880406600175;
const float SkyLight::kCosSunRadius = 0.9999892f;
const float SkyLight::kInvSunSolidAngle = 14747.939f;

namespace
{
const double kPi = 3.14159265358979323846;

// Linear interpolation in an irregular table of {wavelength, value} rows; 0 outside it when
// zero_outside, otherwise the end values.
template <size_t N>
double interpolate(const double (&table)[N][2], double nm, bool zero_outside)
{
    // At exactly the first wavelength the strict comparison still gives the table's value, even
    // with zero_outside. The last row is treated the same way.
    if (nm <= table[0][0])
        return zero_outside && nm < table[0][0] ? 0.0 : table[0][1];
    if (nm >= table[N - 1][0])
        return zero_outside && nm > table[N - 1][0] ? 0.0 : table[N - 1][1];
    size_t k = 0;
    // Needs no bounds check: the tests above leave nm strictly between the first and last
    // wavelengths, so the search stops at the last row at the latest.
    while (table[k + 1][0] < nm)
        ++k;
    const double f = (nm - table[k][0]) / (table[k + 1][0] - table[k][0]);
    return table[k][1] * (1.0 - f) + table[k + 1][1] * f;
}

// The 54-sample daylight table's sample at or below the wavelength.
inline int basisIndex(float nm)
{
    // Samples are 10 nm apart from 300 nm: 555 nm gives 25.5, so sample 25. Wavelengths outside
    // the table use its first or last sample.
    const int b = static_cast<int>((nm - 300.0f) * 0.1f);
    return b < 0 ? 0 : (b > 53 ? 53 : b);
}

double basisLuminance(const double* s)
{
    // As Spectrum::luminance: 200 samples over 400-700 nm.
    double sum = 0.0;
    for (int n = 0; n < 200; ++n)
    {
        const float nm = static_cast<float>(n * 300.0 / 200.0 + 400.0);
        sum += s[basisIndex(nm)] * static_cast<double>(cieXYZForWavelength(nm).g);
    }
    // Each of the 200 samples stands for 1.5 nm, written here in metres; 683.002 lm/W turns the
    // weighted radiance into luminance.
    return sum * 683.002 * (300 * 1e-9) / 200.0;
}

// The beyond-horizon limit of the relative optical mass formula, in degrees: past it the
// formula raises a negative number to a fractional power.
const double kOpticalMassLimitDegrees = 93.885;

// c is a position in units of table entries: 10.25 mixes 0.75 of entry 10 with 0.25 of entry 11.
// Negative and NaN positions take the first entry, and from n - 1 upwards the last one is
// returned, so entry i + 1 is never read past the end.
inline void lookupTable(const float (*table)[3], int n, float c, float out[3])
{
    const int i = static_cast<int>(c);
    if (!(c >= 0.0f) || i < 0)
    {
        out[0] = table[0][0], out[1] = table[0][1], out[2] = table[0][2];
        return;
    }
    if (i + 1 < n)
    {
        const float f = c - static_cast<float>(i);
        for (int k = 0; k < 3; ++k)
            out[k] = table[i][k] * (1.0f - f) + table[i + 1][k] * f;
        return;
    }
    out[0] = table[n - 1][0], out[1] = table[n - 1][1], out[2] = table[n - 1][2];
}
} // namespace

SkyLight::SkyLight(double sx, double sy, double sz, bool extra_atmospheric_, bool enable_sky_,
                   PrintOutput& log, uint32_t sky_layer_, double turbidity_, uint32_t sun_layer_)
    : extra_atmospheric(extra_atmospheric_), enable_sky(enable_sky_ && !extra_atmospheric_),
      sun_layer(sun_layer_), sky_layer(sky_layer_)
{
    const double len = std::sqrt(sx * sx + sy * sy + sz * sz);
    if (len > 0.0 && std::isfinite(len))
        sun_d[0] = sx / len, sun_d[1] = sy / len, sun_d[2] = sz / len;
    else
        sun_d[0] = 0.0, sun_d[1] = 0.0, sun_d[2] = 1.0;
    sun_dir = Vec4f(static_cast<float>(sun_d[0]), static_cast<float>(sun_d[1]),
                    static_cast<float>(sun_d[2]), 0.0f);
    sunFrame(sun_dir, sun_t, sun_b);
    theta_s = std::acos(std::max(-1.0, std::min(1.0, sun_d[2])));
    // As the atmosphere medium: no clearer than a pure Rayleigh atmosphere.
    turbidity = turbidity_ >= 1.0 ? turbidity_ : 1.0;
    const double T = turbidity;
    // Subtracted in double before narrowing: the result is about 1.08e-5, and a float cosine so
    // near 1 would keep only a few of its digits.
    one_minus_cos_r = static_cast<float>(1.0 - std::cos(kSunRadius));

    // With the sky on, 34% of the draws go to the sphere, so sky_density is 0.34 / (4 pi), about
    // 0.027. With it off the sun takes every draw and sky_density is 0. sun_density includes
    // sky_density because a sphere draw can land inside the disc too.
    sun_probability = enable_sky ? 0.66f : 1.0f;
    sky_density = (1.0f - sun_probability) / (4.0f * static_cast<float>(kPi));
    sun_density = sun_probability * kInvSunSolidAngle + sky_density;

    // Sun spectrum. Beyond the optical mass formula's limit the sun is below the horizon and
    // fully attenuated.
    const double theta_deg = theta_s * 57.295776;
    const bool sun_hidden = !extra_atmospheric && !(theta_deg < kOpticalMassLimitDegrees);
    // For a hidden sun the power of a negative number makes this NaN. That is harmless only
    // because the loop below sets tau to 0 without reading m; an extra-atmospheric sun does not
    // read it either.
    const double m =
        1.0 / (std::cos(theta_s) + 0.15 * std::pow(kOpticalMassLimitDegrees - theta_deg, -1.253));
    const double beta = 0.04608 * T - 0.04586;
    for (int i = 0; i < kSunSamples; ++i)
    {
        // Runs from 399 nm at i = 0 to 701 nm at i = 149. sunRadiance inverts this mapping, so the
        // two must change together.
        const double nm = 399.0 + 302.0 * i / 149.0;
        const double mu = 0.001 * nm;
        double tau = 1.0;
        if (sun_hidden)
            tau = 0.0;
        else if (!extra_atmospheric)
        {
            const double ko = interpolate(SkyTables::ozone, nm, false);
            const double kg = interpolate(SkyTables::mixed_gas, nm, true);
            const double kw = interpolate(SkyTables::water_vapour, nm, true);
            const double tau_r = std::exp(-0.008735 * std::pow(mu, -4.08) * m);
            const double tau_a = std::exp(-beta * std::pow(mu, -1.3) * m);
            const double tau_o = std::exp(-0.35 * ko * m);
            const double tau_g = std::exp(-1.41 * kg * m / std::pow(1.0 + 118.93 * kg * m, 0.45));
            const double tau_w =
                std::exp(-0.2385 * kw * 2.0 * m / std::pow(1.0 + 20.07 * kw * 2.0 * m, 0.45));
            tau = tau_r * tau_a * tau_o * tau_g * tau_w;
        }
        sun_spectrum[i] =
            static_cast<float>(interpolate(SkyTables::solar, nm, false) * 1e10 * tau);
    }
    // A copy of the last sample, so that sunRadiance can read entry k + 1 when its position is
    // clamped to exactly 149.
    sun_spectrum[kSunSamples] = sun_spectrum[kSunSamples - 1];

    const double coefficients[3][5][2] = {
        {{0.1787, -1.464}, {-0.3554, 0.4275}, {-0.0227, 5.3251}, {0.1206, -2.5771},
         {-0.067, 0.3703}},
        {{-0.0193, -0.2592}, {-0.0665, 0.0008}, {-0.0004, 0.2125}, {-0.0641, -0.8989},
         {-0.0033, 0.0452}},
        {{-0.0167, -0.2608}, {-0.095, 0.0092}, {-0.0079, 0.2102}, {-0.0441, -1.6537},
         {-0.0109, 0.0529}}};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 5; ++k)
            perez[c][k] = coefficients[c][k][0] * T + coefficients[c][k][1];

    const double th = theta_s, th2 = th * th, th3 = th2 * th;
    const double chi = (4.0 / 9.0 - T / 120.0) * (kPi - 2.0 * theta_s);
    zenith[0] = 1000.0 * ((4.0453 * T - 4.971) * std::tan(chi) - 0.2155 * T + 2.4192);
    zenith[1] = (0.00166 * th3 - 0.00375 * th2 + 0.00209 * th) * T * T +
                (-0.02903 * th3 + 0.06377 * th2 - 0.03202 * th + 0.00394) * T +
                (0.11693 * th3 - 0.21196 * th2 + 0.06052 * th + 0.25889);
    zenith[2] = (0.00275 * th3 - 0.0061 * th2 + 0.00317 * th) * T * T +
                (-0.04214 * th3 + 0.0897 * th2 - 0.04153 * th + 0.00516) * T +
                (0.15346 * th3 - 0.26756 * th2 + 0.0667 * th + 0.26688);
    log.print("Sky zenith luminance: " + StringUtils::doubleToString(zenith[0]) + " cdm^-2");
    // The Perez function at the zenith is the divisor that makes the distribution equal the zenith
    // value there. Folding it into zenith_scale leaves one product of three factors for each
    // channel at lookup time.
    for (int c = 0; c < 3; ++c)
    {
        const double* p = perez[c];
        const double cs = std::cos(theta_s);
        const double f0 = (1.0 + p[0] * std::exp(p[1])) *
                          (1.0 + p[2] * std::exp(p[3] * theta_s) + p[4] * cs * cs);
        inv_f0[c] = 1.0 / f0;
        zenith_scale[c] = static_cast<float>(zenith[c] * inv_f0[c]);
    }
    for (int i = 0; i < kHorizonEntries; ++i)
    {
        // The small offset keeps the division by c below finite at the horizon, where i is 0.
        const double c = i / 255.0 + 1e-5;
        for (int k = 0; k < 3; ++k)
            horizon[i][k] = static_cast<float>(1.0 + perez[k][0] * std::exp(perez[k][1] / c));
    }
    for (int j = 0; j < kAngleEntries; ++j)
    {
        // Entries are spaced evenly in ((1 + cos gamma) / 2)^8, which crowds them around the sun,
        // where the glow changes fastest. Entry 0 is opposite the sun, entry 63 at it, and entry
        // 32 already lies about 33 degrees from it.
        const double q = std::pow(j / 63.0, 1.0 / 8.0);
        const double cg = 2.0 * q - 1.0;
        const double gamma = std::acos(cg);
        for (int k = 0; k < 3; ++k)
            angle[j][k] = static_cast<float>(1.0 + perez[k][2] * std::exp(perez[k][3] * gamma) +
                                             perez[k][4] * cg * cg);
    }
    basis_luminance[0] = basisLuminance(SkyTables::daylight_s0);
    basis_luminance[1] = basisLuminance(SkyTables::daylight_s1);
    basis_luminance[2] = basisLuminance(SkyTables::daylight_s2);
}

SkyLight::~SkyLight() {}

void SkyLight::prepare(PrintOutput&, TaskManager&) {}

SpectralVector SkyLight::skyRadiance(const Vec4f& dir, const SpectralVector& wavelengths) const
{
    const SpectralVector s = unclampedSkyRadiance(dir, wavelengths);
    SpectralVector out;
    for (int i = 0; i < 8; ++i)
        out[i] = s[i] > 0.0f ? s[i] : 0.0f;
    return out;
}

SpectralVector SkyLight::unclampedSkyRadiance(const Vec4f& dir,
                                              const SpectralVector& wavelengths) const
{
    Vec4f d = dir;
    // Written as a negated test so that a NaN height is replaced too. The vector is made unit
    // length again because both lookups below take its components as cosines.
    if (!(d[2] > 0.001f))
    {
        d[2] = 0.001f;
        const float r = 1.0f / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        d = Vec4f(d[0] * r, d[1] * r, d[2] * r, 0.0f);
    }
    float h[3], a[3];
    lookupTable(horizon, kHorizonEntries, std::fabs(d[2]) * 255.0f, h);
    // The inverse of the angle table's spacing: e is 1 towards the sun and 0 opposite it, and
    // three squarings give the eighth power without calling pow or acos.
    const float e = (skyDot(d, sun_dir) + 1.0f) * 0.5f;
    const float e2 = e * e, e4 = e2 * e2;
    lookupTable(angle, kAngleEntries, e4 * e4 * 63.0f, a);
    const float Y = zenith_scale[0] * h[0] * a[0];
    const float x = zenith_scale[1] * h[1] * a[1];
    const float y = zenith_scale[2] * h[2] * a[2];
    // Converts the chromaticity x, y into the weights m1 and m2 of the second and third daylight
    // functions; the first has weight 1. Dividing Y by the luminance of that same mixture scales
    // the spectrum to luminance Y.
    const float n = 0.0241f + 0.2562f * x - 0.7341f * y;
    const float m1 = (-1.3515f - 1.7703f * x + 5.9114f * y) / n;
    const float m2 = (0.03f - 31.4424f * x + 30.0717f * y) / n;
    const float v = Y / static_cast<float>(basis_luminance[0] + m1 * basis_luminance[1] +
                                           m2 * basis_luminance[2]);
    SpectralVector out;
    for (int i = 0; i < 8; ++i)
    {
        const int b = basisIndex(wavelengths[i]);
        const float s = static_cast<float>(SkyTables::daylight_s0[b]) +
                        m1 * static_cast<float>(SkyTables::daylight_s1[b]) +
                        m2 * static_cast<float>(SkyTables::daylight_s2[b]);
        out[i] = s * v;
    }
    return out;
}

SpectralVector SkyLight::sunRadiance(const SpectralVector& wavelengths) const
{
    SpectralVector out;
    for (int i = 0; i < 8; ++i)
    {
        float c = (wavelengths[i] - 399.0f) * (149.0f / 302.0f);
        // Clamping keeps k within 0 to 149, so wavelengths outside 399-701 nm take the end
        // samples.
        c = c > 0.0f ? (c < 149.0f ? c : 149.0f) : 0.0f;
        const int k = static_cast<int>(c);
        const float f = c - static_cast<float>(k);
        out[i] = sun_spectrum[k] * (1.0f - f) + sun_spectrum[k + 1] * f;
    }
    return out;
}

void SkyLight::evaluate(ThreadContext&, const Vec4f& dir, const SpectralVector& wavelengths,
                        const Vec4f*, bool, bool, EnvEmission& out) const
{
    // Inside the disc the sun's radiance replaces the sky's; the two are not added.
    if (insideSunDisc(dir, sun_dir, one_minus_cos_r))
    {
        out.radiance = sunRadiance(wavelengths);
        out.pdfWithNormal = out.pdfWithoutNormal = sun_density;
        out.layerIndex = static_cast<int32_t>(sun_layer);
        return;
    }
    out.pdfWithNormal = out.pdfWithoutNormal = sky_density;
    out.radiance = enable_sky ? skyRadiance(dir, wavelengths) : SpectralVector(0.0f);
    out.layerIndex = static_cast<int32_t>(sky_layer);
}

void SkyLight::sampleDirection(ThreadContext&, SampleSource& samples,
                               const SpectralVector& wavelengths, const Vec4f*, bool,
                               Vec4f& dir_out, SpectralVector& radiance_out,
                               float& pdf_with_normal_out, float& pdf_without_normal_out,
                               int32_t& layer_out) const
{
    // The one-dimensional sample is drawn only when there is a choice to make, so a light without
    // a sky uses one sample fewer per call.
    if (sun_probability != 1.0f && samples.next1D() >= sun_probability)
    {
        const Vec2f u = samples.next2D();
        // Height uniform in -1 to 1 with uniform azimuth covers the sphere evenly, which is what
        // the constant sky_density assumes. The clamp under the root absorbs rounding near the
        // poles.
        const float z = 2.0f * u.x - 1.0f;
        const float phi = 6.2831853f * u.y;
        const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
        dir_out = Vec4f(r * std::cos(phi), r * std::sin(phi), z, 0.0f);
        const float in_sun = insideSunDisc(dir_out, sun_dir, one_minus_cos_r) ? kInvSunSolidAngle : 0.0f;
        pdf_with_normal_out = pdf_without_normal_out = sun_probability * in_sun + sky_density;
        radiance_out = enable_sky ? skyRadiance(dir_out, wavelengths) : SpectralVector(0.0f);
        layer_out = static_cast<int32_t>(sky_layer);
        return;
    }
    const Vec2f u = samples.next2D();
    dir_out = sampleSunCone(sun_dir, sun_t, sun_b, one_minus_cos_r, u.x, u.y);
    pdf_with_normal_out = pdf_without_normal_out = sun_density;
    radiance_out = sunRadiance(wavelengths);
    layer_out = static_cast<int32_t>(sun_layer);
}
