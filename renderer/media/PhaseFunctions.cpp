/*
 * Samples and evaluates four kinds of phase function: uniform, Rayleigh, Henyey-Greenstein and
 * tabulated Mie. Apart from the uniform one, sampling turns one random number into a polar angle
 * by inverting a cumulative distribution, a second into an even azimuth, and rotates the pair into
 * a frame about the incoming direction. Evaluation goes the other way, from two unit directions
 * back to their angle and its density. The density reported when sampling has to agree with what
 * evaluateVector gives for the same pair of directions, so both take their shape from lane 7
 * wherever it depends on wavelength.
 */
#include "renderer/media/PhaseFunctions.h"

#include "renderer/media/MieTables.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/Spectrum.h"

using PhaseFunctionFrame::aroundDirection;
using PhaseFunctionFrame::dot3;

namespace
{
const float INV_4PI = 0.07957747f;
// Scales 1 + cos^2 to integrate to 1 over the sphere: the integral over the cosine is 8/3, the
// azimuth gives 2 pi, and 2 pi * 8/3 * 3 / (16 pi) = 1.
const float THREE_OVER_16PI = 0.0596831f;
const float TWO_PI = 6.2831853f;
const float PI = 3.14159265f;
} // namespace

// Uniform --------------------------------------------------------------------------------------

Vec4f UniformPhaseFunction::sampleDirection(ThreadContext&, SampleSource& samples, const Vec4f&,
                                            const Vec4f&, const SpectralVector&, bool,
                                            SpectralVector& value_out, float& pdf_out) const
{
    value_out = SpectralVector(INV_4PI);
    pdf_out = INV_4PI;
    const Vec2f u = samples.next2D();
    // Equal slices of height on a unit sphere have equal area, so an even z gives an even
    // direction. For example u.x = 0.75 gives z = 0.5 and a circle of radius 0.866.
    const float z = 2.0f * u.x - 1.0f;
    const float phi = TWO_PI * u.y;
    const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    float s, c;
    ::sincosf(phi, &s, &c);
    return Vec4f(r * c, r * s, z, 0.0f);
}

float UniformPhaseFunction::evaluate(ThreadContext&, const Vec4f&, const Vec4f&, const Vec4f&,
                                     float) const
{
    return INV_4PI;
}

void UniformPhaseFunction::evaluateVector(ThreadContext&, const Vec4f&, const Vec4f&, const Vec4f&,
                                          const SpectralVector&, bool, SpectralVector& value_out,
                                          float& pdf_out) const
{
    value_out = SpectralVector(INV_4PI);
    pdf_out = INV_4PI;
}

// Rayleigh -------------------------------------------------------------------------------------

float RayleighPhaseFunction::sampleCosine(float u)
{
    // The probability of a cosine above c is u = (4 - 3c - c^3) / 8, so c^3 + 3c = 4 - 8u. Putting
    // c = z - 1/z leaves z^3 = q + sqrt(q^2 + 1) with q = 2 - 4u, and q^2 + 1 is the polynomial
    // under the root. The root exceeds |q|, so the base of the power stays positive. For u = 0.5,
    // q = 0, z = 1 and c = 0.
    const float z =
        std::pow(2.0f - 4.0f * u + std::sqrt(16.0f * u * u - 16.0f * u + 5.0f), 0.33333334f);
    return z - 1.0f / z;
}

Vec4f RayleighPhaseFunction::sampleDirection(ThreadContext&, SampleSource& samples, const Vec4f&,
                                             const Vec4f& incoming_dir, const SpectralVector&, bool,
                                             SpectralVector& value_out, float& pdf_out) const
{
    const float u1 = samples.next1D();
    const float u2 = samples.next1D();
    // Rounding in the cube root can carry the cosine just past 1 or -1. It is clamped before the
    // density is formed, so that value and direction belong to the same angle.
    const float c = std::max(-1.0f, std::min(1.0f, sampleCosine(u1)));
    const float v = (1.0f + c * c) * THREE_OVER_16PI;
    value_out = SpectralVector(v);
    pdf_out = v;
    return aroundDirection(incoming_dir, c, TWO_PI * u2);
}

float RayleighPhaseFunction::evaluate(ThreadContext&, const Vec4f&, const Vec4f& a, const Vec4f& b,
                                      float) const
{
    const float c = dot3(a, b);
    return (c * c + 1.0f) * THREE_OVER_16PI;
}

void RayleighPhaseFunction::evaluateVector(ThreadContext& context, const Vec4f& pos, const Vec4f& a,
                                           const Vec4f& b, const SpectralVector&, bool,
                                           SpectralVector& value_out, float& pdf_out) const
{
    // The wavelength passed is a placeholder: evaluate ignores it, as the shape is the same for
    // all wavelengths.
    const float v = evaluate(context, pos, a, b, 0.0f);
    value_out = SpectralVector(v);
    pdf_out = v;
}

// Henyey-Greenstein ----------------------------------------------------------------------------

HenyeyGreensteinPhaseFunction::HenyeyGreensteinPhaseFunction(Spectrum* g_)
    : PhaseFunction(!g_->isUniform()), g(g_), uniform_g(0.0f)
{
    // Calls clampedAsymmetry directly because asymmetry would return uniform_g itself for a
    // uniform spectrum. The spectrum must not be null: it is already read to set the base's flag.
    uniform_g = clampedAsymmetry(550.0f);
}

HenyeyGreensteinPhaseFunction::~HenyeyGreensteinPhaseFunction() {}

float HenyeyGreensteinPhaseFunction::clampedAsymmetry(float wavelength) const
{
    // A NaN asymmetry becomes 0 (isotropic) rather than a NaN density.
    const float v = g->evaluate(wavelength);
    // Stopping short of 1 and -1 keeps value finite: at g = 1 and c = 1 both its numerator and its
    // denominator would be 0. An asymmetry of 1.2 becomes 0.999; NaN fails both comparisons and
    // reaches the last branch.
    return v > -0.999f ? std::min(v, 0.999f) : (v <= -0.999f ? -0.999f : 0.0f);
}

float HenyeyGreensteinPhaseFunction::value(float g, float c)
{
    const float h = 1.0f - g;
    const float t = h * h + 2.0f * g * (1.0f - c);
    // t * sqrt(t) is t to the power 1.5. With g = 0.5 and c = 1, t = 0.25 and the result is 0.75 /
    // 0.125 = 6 times the isotropic density.
    return (1.0f - g * g) * INV_4PI / (t * std::sqrt(t));
}

float HenyeyGreensteinPhaseFunction::sampleCosine(float g, float u)
{
    if (std::fabs(g) < 0.0001f)
        return 2.0f * u - 1.0f;
    // Here u = 0 gives s = 1 + g and cosine -1, while u = 1 gives s = 1 - g and cosine 1, the
    // opposite sense to the Rayleigh inversion. For g = 0.5 and u = 0.5, s = 0.75 and the cosine
    // is 0.6875.
    const float s = (1.0f - g * g) / (1.0f - g + 2.0f * g * u);
    return (1.0f + g * g - s * s) / (2.0f * g);
}

Vec4f HenyeyGreensteinPhaseFunction::sampleDirection(ThreadContext& context, SampleSource& samples,
                                                     const Vec4f& pos, const Vec4f& incoming_dir,
                                                     const SpectralVector& wavelengths,
                                                     bool single_wavelength,
                                                     SpectralVector& value_out,
                                                     float& pdf_out) const
{
    const float gv = asymmetry(wavelengths[7]);
    const float u1 = samples.next1D();
    const float u2 = samples.next1D();
    // The second number sets the polar angle and the first the azimuth, the reverse of the
    // Rayleigh and Mie samplers. Swapping them would change which sample dimension drives which
    // angle.
    const float c = sampleCosine(gv, u2);
    const Vec4f dir = aroundDirection(incoming_dir, c, TWO_PI * u1);
    // Value and density are computed from the finished direction, so they carry the same rounding
    // as a later evaluation of this pair.
    evaluateVector(context, pos, incoming_dir, dir, wavelengths, single_wavelength, value_out,
                   pdf_out);
    return dir;
}

float HenyeyGreensteinPhaseFunction::evaluate(ThreadContext&, const Vec4f&, const Vec4f& a,
                                              const Vec4f& b, float wavelength) const
{
    return value(asymmetry(wavelength), dot3(a, b));
}

void HenyeyGreensteinPhaseFunction::evaluateVector(ThreadContext&, const Vec4f&, const Vec4f& a,
                                                   const Vec4f& b,
                                                   const SpectralVector& wavelengths, bool,
                                                   SpectralVector& value_out, float& pdf_out) const
{
    const float c = dot3(a, b);
    if (!wavelength_dependent)
    {
        // Any lane would do, since asymmetry returns uniform_g whatever the wavelength.
        const float v = value(asymmetry(wavelengths[0]), c);
        value_out = SpectralVector(v);
        pdf_out = v;
        return;
    }
    for (int i = 0; i < 8; ++i)
        value_out[i] = value(asymmetry(wavelengths[i]), c);
    // sampleDirection picks its cosine with lane 7's g, so that lane's value is the density. Value
    // over density is therefore 1 in lane 7 but generally not in the others.
    pdf_out = value_out[7];
}

// Mie ------------------------------------------------------------------------------------------

MiePhaseFunction::MiePhaseFunction(const float* tables) : PhaseFunction(true)
{
    const int n = MIE_TABLE_ANGLES;
    // theta_i = i pi / 1800 in single precision; the weight of bin i is the larger sine of its
    // two ends (theta_1801 lies past pi, so the last bin takes sin(theta_1800), a tiny value).
    const float step = PI / static_cast<float>(n - 1);
    // One entry more than there are bins, because bin i also reads the sine at i + 1.
    std::vector<float> sines(static_cast<size_t>(n) + 1);
    for (int i = 0; i <= n; ++i)
        sines[static_cast<size_t>(i)] = std::sin(static_cast<float>(i) * step);
    std::vector<float> weights(static_cast<size_t>(n));
    distributions.resize(MIE_TABLE_WAVELENGTHS);
    for (int k = 0; k < MIE_TABLE_WAVELENGTHS; ++k)
    {
        const float* row = tables + static_cast<size_t>(k) * n;
        // The sine turns a density per steradian into one per unit of angle, as a ring at theta
        // has area proportional to sin(theta). Taking the larger end matters most for bin 0: its
        // own sine is 0, which would drop the exactly forward table value, whereas sin(0.1
        // degrees) = 0.00175 keeps it.
        for (size_t i = 0; i < static_cast<size_t>(n); ++i)
            weights[i] = row[i] * std::max(sines[i], sines[i + 1]);
        distributions[static_cast<size_t>(k)].build(weights);
    }
}

Vec4f MiePhaseFunction::sampleDirection(ThreadContext&, SampleSource& samples, const Vec4f&,
                                        const Vec4f& incoming_dir,
                                        const SpectralVector& wavelengths, bool,
                                        SpectralVector& value_out, float& pdf_out) const
{
    // Lane 7 alone selects the table: 560 nm gives 5.83 and so table 5 (550 nm), 570 nm gives 6.17
    // and so table 6 (580 nm).
    const Distribution1D& d = distributions[static_cast<size_t>(bucket(wavelengths[7]))];
    const float u1 = samples.next1D();
    float p;
    const float x = d.sampleContinuous(u1, p);
    const float theta = PI * x;
    float sin_theta, cos_theta;
    ::sincosf(theta, &sin_theta, &cos_theta);
    const float v = solidAngleDensity(p, sin_theta);
    // Every lane receives the density of lane 7's table, so value over density is 1 in all eight,
    // and evaluateVector fills them the same way.
    value_out = SpectralVector(v);
    pdf_out = v;
    const float u2 = samples.next1D();
    return aroundDirection(incoming_dir, cos_theta, sin_theta, TWO_PI * u2);
}

float MiePhaseFunction::evaluate(ThreadContext&, const Vec4f&, const Vec4f& a, const Vec4f& b,
                                 float wavelength) const
{
    // The angle from both its sine and cosine: acos alone loses small angles, where the forward
    // peak lies, to the rounding of the cosine.
    const float cx = a.x[1] * b.x[2] - a.x[2] * b.x[1];
    const float cy = a.x[2] * b.x[0] - a.x[0] * b.x[2];
    const float cz = a.x[0] * b.x[1] - a.x[1] * b.x[0];
    // For unit directions the length of the cross product is the sine of the angle between them.
    // It is never negative, so atan2 returns an angle from 0 to pi.
    const float s = std::sqrt(cx * cx + cy * cy + cz * cz);
    const float theta = std::atan2(s, dot3(a, b));
    const Distribution1D& d = distributions[static_cast<size_t>(bucket(wavelength))];
    // Multiplying by 1 / pi brings the angle to the 0 to 1 range of the distributions, undoing the
    // scaling by PI in sampleDirection.
    return solidAngleDensity(d.density(theta * 0.31830987f), s);
}

void MiePhaseFunction::evaluateVector(ThreadContext& context, const Vec4f& pos, const Vec4f& a,
                                      const Vec4f& b, const SpectralVector& wavelengths, bool,
                                      SpectralVector& value_out, float& pdf_out) const
{
    // Must read the same lane as sampleDirection, or the density would describe a different table
    // from the one sampled.
    const float v = evaluate(context, pos, a, b, wavelengths[7]);
    value_out = SpectralVector(v);
    pdf_out = v;
}

// Each instance builds and holds its own eleven distributions, so constructing one costs far more
// than sharing it.
MieCumulusPhaseFunction::MieCumulusPhaseFunction() : MiePhaseFunction(mieCumulusTable) {}

MieHazePhaseFunction::MieHazePhaseFunction() : MiePhaseFunction(mieHazeTable) {}
