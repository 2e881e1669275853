/*
 * Simulates light in a planet's atmosphere of air, haze and ozone, whose densities depend only on
 * altitude. The constructor tabulates densities and coefficients; the methods turn a position into
 * an altitude and look them up. Distances and transmittance come from tracking: random steps are
 * drawn against a majorant, an upper bound on the extinction ahead, and the true extinction at
 * each point reached decides what follows. Distance sampling uses the last of the eight
 * wavelengths, while transmittance is estimated for all eight on one set of steps. The phase
 * function asks the medium for the air's share of the scattering and mixes two lobes by it.
 */
#include "renderer/media/AtmosphereMedium.h"

#include "renderer/media/MediumMaths.h"
#include "renderer/base/SampleSource.h"

#include <cmath>

using PhaseFunctionFrame::dot3;

namespace
{
// Ozone molecules per cm^3 from 60000 m down to 0 m in steps of 2500 m.
const float OZONE_DENSITY[25] = {0.0f,      2.044e10f, 3.066e10f, 4.089e10f, 6.133e10f,
                                 9.199e10f, 1.84e11f,  2.964e11f, 5.826e11f, 9.608e11f,
                                 1.615e12f, 2.525e12f, 3.731e12f, 4.579e12f, 4.569e12f,
                                 3.598e12f, 2.177e12f, 1.012e12f, 4.906e11f, 3.782e11f,
                                 5.213e11f, 6.644e11f, 6.746e11f, 6.235e11f, 5.213e11f};

// Ozone absorption cross-sections (cm^2 per molecule) at a few wavelengths (nm) across the
// Huggins and Chappuis bands. The 5 nm table between them is interpolated linearly in the
// logarithm of the cross-section: a smooth stand-in for a measured spectrum, which keeps the
// anchors exactly and the band shapes roughly, not the fine structure of the Huggins band.
const double OZONE_ANCHOR_NM[8] = {300.0, 350.0, 400.0, 500.0, 550.0, 600.0, 700.0, 800.0};
const double OZONE_ANCHOR_CROSS_SECTION[8] = {3.7365e-19, 1.7355e-22, 1.0269e-23, 1.1680e-21,
                                              3.2922e-21, 5.1003e-21, 8.3940e-22, 1.4510e-22};

// For 525 nm the search stops at k = 3 (500 to 550 nm) with f = 0.5, which gives the geometric
// mean of 1.1680e-21 and 3.2922e-21, about 1.96e-21.
double ozoneCrossSection(double nm)
{
    int k = 0;
    // k stops at 6 so that k + 1 stays inside the eight anchors. Wavelengths outside 300 to 800 nm
    // would be extrapolated from the first or last segment.
    while (k < 6 && nm > OZONE_ANCHOR_NM[k + 1])
        ++k;
    const double f = (nm - OZONE_ANCHOR_NM[k]) / (OZONE_ANCHOR_NM[k + 1] - OZONE_ANCHOR_NM[k]);
    return std::exp((1.0 - f) * std::log(OZONE_ANCHOR_CROSS_SECTION[k]) +
                    f * std::log(OZONE_ANCHOR_CROSS_SECTION[k + 1]));
}

// Bucholtz's fit of the sea-level Rayleigh scattering coefficient, per metre.
double rayleighCoefficient(double nm)
{
    // The fit takes micrometres, and its constants change at 0.5.
    const double mu = nm * 0.001;
    double K, C, B, A;
    if (mu <= 0.5)
    {
        K = 0.000768246;
        C = 3.55212;
        B = 1.35579;
        A = 0.11563;
    }
    else
    {
        K = 0.001021675;
        C = 3.99668;
        B = 0.00110298;
        A = 0.0271393;
    }
    // K is per kilometre, hence the last factor. At 550 nm the exponent is about -4.05 and the
    // result about 1.15e-5 per metre.
    return K * std::pow(mu, -(C + B * mu + A / mu)) * 0.001;
}

// At 27500 m and 550 nm, 4.579e12 x 3.2922e-21 x 100 is about 1.5e-6 per metre, the unit of the
// Rayleigh coefficient.
const float OZONE_SCALE = 100.0f; // molecules/cm^3 x cm^2 is per cm
} // namespace

// Density in kg/m^3 at geometric altitude z in metres. Pressure and temperature are carried
// upwards layer by layer from their sea-level values, then the ideal gas law gives the density:
// 1.225 at z = 0.
double AtmosphereMedium::standardAtmosphereDensity(double z)
{
    // Layers of linear temperature in geopotential altitude: base (m) and lapse rate (K/m).
    static const double BASE[8] = {0.0,     11000.0, 20000.0, 32000.0,
                                   47000.0, 51000.0, 71000.0, 84852.0};
    static const double LAPSE[7] = {-0.0065, 0.0, 0.001, 0.0028, 0.0, -0.0028, -0.002};
    const double r0 = 6356766.0, g0 = 9.80665, M0 = 0.0289644, R = 8.31432;
    const double gmr = g0 * M0 / R;
    // Geopotential altitude allows for gravity weakening with height, so the layers can use a
    // constant g0: z = 80000 gives H of about 79006.
    const double H = r0 * z / (r0 + z);
    double T = 288.15, P = 101325.0;
    for (int k = 0; k < 7; ++k)
    {
        const double top = std::min(H, BASE[k + 1]);
        const double dh = top - BASE[k];
        // A layer of constant temperature needs the exponential form, since the power law below
        // would divide by a zero lapse rate.
        if (LAPSE[k] == 0.0)
            P *= std::exp(-gmr * dh / T);
        else
        {
            const double T1 = T + LAPSE[k] * dh;
            P *= std::pow(T / T1, gmr / LAPSE[k]);
            T = T1;
        }
        // T and P now belong to H itself. Above the last base the loop runs out instead, and the
        // density stays at its value there.
        if (H <= BASE[k + 1])
            break;
    }
    return P * M0 / (R * T);
}

// A turbidity below 1 would make the haze coefficient negative, so it is raised to 1; a NaN also
// becomes 1, because std::max keeps its first argument when the comparison fails. The phase
// function receives this medium before its tables exist, so it must not query it during
// construction.
AtmosphereMedium::AtmosphereMedium(const std::string& name_, int32_t precedence_,
                                   const Vec3f& centre_, double turbidity_)
    : Medium(name_, precedence_, true, new AtmospherePhaseFunction(this), false, 1.0f, 0.0f),
      centre(centre_), centre_point(centre_.x, centre_.y, centre_.z, 1.0f),
      turbidity(std::max(1.0, turbidity_))
{
    std::vector<float> v(128);
    for (int i = 0; i < 128; ++i)
        v[size_t(i)] = static_cast<float>(rayleighCoefficient(400.0 + 300.0 * i / 127.0));
    rayleigh = RegularTable::regular(v, 400.0f, 700.0f);

    // Haze falls off with a scale height of 1200 m, down to exp(-10), about 4.5e-5, at the last
    // sample. That sample lies at 12000 m, so HAZE_TOP has to be the same altitude.
    for (int i = 0; i < 128; ++i)
        v[size_t(i)] = static_cast<float>(std::exp(-(i * 12000.0 / 127.0) / 1200.0));
    haze_density = RegularTable::regular(v, 0.0f, HAZE_TOP);

    v.resize(801);
    // Stored relative to the sea-level density, as the Rayleigh table holds sea-level
    // coefficients. Steps of 100 m put the last sample at 80000 m, which ATMOSPHERE_TOP has to
    // match.
    for (int i = 0; i <= 800; ++i)
        v[size_t(i)] = static_cast<float>(standardAtmosphereDensity(100.0 * i) / 1.225);
    air_density = RegularTable::regular(v, 0.0f, ATMOSPHERE_TOP);

    // The bounds are given in descending order because the data starts at the top.
    ozone_density = RegularTable::regular(std::vector<float>(OZONE_DENSITY, OZONE_DENSITY + 25),
                                          OZONE_TOP, 0.0f);

    v.resize(101);
    for (int i = 0; i <= 100; ++i)
        v[size_t(i)] = static_cast<float>(ozoneCrossSection(300.0 + 5.0 * i));
    ozone_cross_section = RegularTable::regular(v, 300.0f, 800.0f);

    // Needs the Rayleigh table built above. Haze scatters alike at all wavelengths: turbidity 1
    // means none, and turbidity 3 means twice the air's sea-level coefficient at 550 nm.
    haze_coeff = static_cast<float>((turbidity - 1.0) * rayleigh.lookup(550.0f));
}

AtmosphereMedium::~AtmosphereMedium() {}

float AtmosphereMedium::altitude(const Vec4f& x) const
{
    // In double: the subtraction of the planet radius cancels most of the length's digits.
    const double dx = double(x.x[0]) - centre.x, dy = double(x.x[1]) - centre.y,
                 dz = double(x.x[2]) - centre.z;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz) - double(PLANET_RADIUS));
}

AtmosphereMedium::Densities AtmosphereMedium::densities(float h) const
{
    // Points below the surface count as sea level, so neither density exceeds 1 there.
    if (h < 0.0f)
        return {1.0f, 1.0f};
    return {h >= ATMOSPHERE_TOP ? 0.0f : air_density.lookup(h),
            h >= HAZE_TOP ? 0.0f : haze_density.lookup(h)};
}

float AtmosphereMedium::scatteringAt(float h, float wavelength) const
{
    const Densities r = densities(h);
    return rayleigh.lookup(wavelength) * r.air + haze_coeff * r.haze;
}

float AtmosphereMedium::extinctionAt(float h, float wavelength) const
{
    const float ozone = h >= OZONE_TOP ? 0.0f : ozone_density.lookup(h);
    return scatteringAt(h, wavelength) +
           ozone_cross_section.lookup(wavelength) * ozone * OZONE_SCALE;
}

// Bounds the extinction from o onwards along d, which must have unit length for b to be the
// distance to the closest approach. fixed tells the caller whether the bound must be kept for the
// whole ray or may be lowered on the way.
float AtmosphereMedium::initialMajorant(const Vec4f& o, const Vec4f& d, float sigma_r,
                                        float ozone_bound, bool& fixed) const
{
    const Vec4f to_centre(_mm_sub_ps(centre_point.v, o.v));
    const float b = dot3(to_centre, d);
    float h;
    if (b > 0.0f)
    {
        // Heading towards the centre: the densest point of the line is its closest approach.
        fixed = true;
        const Vec4f closest(_mm_add_ps(o.v, _mm_mul_ps(d.v, _mm_set1_ps(b))));
        // A line through the planet has its closest approach below ground, where the densities are
        // those of altitude 0.
        h = std::max(0.0f, altitude(closest));
    }
    else
    {
        // Moving away from the centre, altitude only grows, so the start is the densest point.
        fixed = false;
        h = altitude(o);
    }
    const Densities r = densities(h);
    // Ozone peaks high above the ground, so its density at h would not bound the rest of the ray;
    // the caller's bound for all altitudes is added instead.
    return sigma_r * r.air + haze_coeff * r.haze + ozone_bound;
}

bool AtmosphereMedium::leftAtmosphere(const Vec4f& x, const Vec4f& d) const
{
    // Altitude alone is not enough: a ray above the top but heading inwards can still enter.
    return altitude(x) >= ATMOSPHERE_TOP && dot3(Vec4f(_mm_sub_ps(x.v, centre_point.v)), d) >= 0.0f;
}

// Delta tracking. A distance below max_dist is a scattering point; a return of max_dist or more
// means none was found, with weight 1 if the ray got through and 0 if the path is dropped.
float AtmosphereMedium::sampleScatterDistance(ThreadContext&, const Vec4f& o, const Vec4f& d,
                                              const SpectralVector& wavelengths,
                                              SampleSource& samples, float max_dist,
                                              SpectralVector& weight_out, bool, float& fwd_out,
                                              float& rev_out) const
{
    const float L = max_dist;
    fwd_out = 0.5f;
    rev_out = 0.5f;
    if (!(altitude(o) >= DEEPEST_START)) // also a NaN origin
    {
        weight_out = SpectralVector(0.0f);
        return L + 1.0f;
    }
    const float wl = wavelengths[7];
    const float ozone_bound = ozone_cross_section.lookup(wl) * MAX_OZONE_DENSITY * OZONE_SCALE;
    bool fixed;
    float majorant = initialMajorant(o, d, rayleigh.lookup(wl), ozone_bound, fixed);
    float t = 0.0f;
    for (int step = 0; step < MAX_TRACKING_STEPS; ++step)
    {
        t += unitFreePath(samples.next1D()) / majorant;
        if (t > L)
        {
            weight_out = SpectralVector(1.0f);
            return t;
        }
        const Vec4f x = pointAlong(o, d, t);
        const float h = altitude(x);
        // Above the atmosphere and moving away: nothing further along can scatter.
        if (h >= ATMOSPHERE_TOP && leftAtmosphere(x, d))
        {
            weight_out = SpectralVector(1.0f);
            return L;
        }
        const float sigma_s = scatteringAt(h, wl);
        const float sigma_t = extinctionAt(h, wl);
        // The collision is real with probability sigma_t / majorant, otherwise tracking goes on
        // from x. This is correct only while the majorant is no less than sigma_t.
        if (samples.next1D() < sigma_t / majorant)
        {
            // Absorption does not end the path here; the weight carries the scattered fraction
            // instead.
            weight_out = SpectralVector(sigma_s / sigma_t);
            return t;
        }
        // On an outward ray air and haze only thin from x on, so a lower bound holds and allows
        // longer steps.
        if (!fixed)
            majorant = sigma_s + ozone_bound;
    }
    weight_out = SpectralVector(0.0f);
    return L + 1.0f;
}

// Ratio tracking: steps as in sampleScatterDistance, but each point reached scales the estimate
// instead of ending the walk at random.
void AtmosphereMedium::evaluateTransmittance(ThreadContext&, const Vec4f& o, const Vec4f& d,
                                             const SpectralVector& wavelengths, bool, float dist,
                                             SampleSource& samples,
                                             SpectralVector& transmittance_out, bool, bool,
                                             float& fwd_out, float& rev_out) const
{
    const float L = dist;
    fwd_out = 0.5f;
    rev_out = 0.5f;
    if (!(altitude(o) >= DEEPEST_START))
    {
        transmittance_out = SpectralVector(0.0f);
        return;
    }
    SpectralVector sigma_r, cross_section;
    for (int i = 0; i < 8; ++i)
    {
        sigma_r[i] = rayleigh.lookup(wavelengths[i]);
        cross_section[i] = ozone_cross_section.lookup(wavelengths[i]) * OZONE_SCALE;
    }
    // One majorant must cover all eight wavelengths, as they share the same steps, so the largest
    // coefficients are used.
    const float max_sigma_r = sigma_r.max();
    const float ozone_bound = cross_section.max() * MAX_OZONE_DENSITY;
    bool fixed;
    float majorant = initialMajorant(o, d, max_sigma_r, ozone_bound, fixed);
    SpectralVector T(1.0f);
    float t = 0.0f;
    for (int step = 0; step < MAX_TRACKING_STEPS; ++step)
    {
        t += unitFreePath(samples.next1D()) / majorant;
        if (t > L)
        {
            transmittance_out = T;
            return;
        }
        const Vec4f x = pointAlong(o, d, t);
        const float h = altitude(x);
        if (h >= ATMOSPHERE_TOP && leftAtmosphere(x, d))
        {
            transmittance_out = T;
            return;
        }
        const Densities r = densities(h);
        const float ozone = h >= OZONE_TOP ? 0.0f : ozone_density.lookup(h);
        const SpectralVector sigma_t =
            sigma_r * r.air + (haze_coeff * r.haze) + cross_section * ozone;
        // Keeps the fraction of null collisions: an extinction of a quarter of the majorant leaves
        // 0.75.
        T *= SpectralVector(1.0f) - sigma_t / majorant;
        if (!fixed)
        {
            majorant = max_sigma_r * r.air + haze_coeff * r.haze + ozone_bound;
            // With a zero majorant nothing ahead can attenuate, and the next step would divide by
            // zero.
            if (!(majorant > 0.0f))
            {
                transmittance_out = T;
                return;
            }
        }
    }
    transmittance_out = SpectralVector(0.0f);
}

// The weight from sampleScatterDistance already holds the absorbed share, so a value below 1 would
// count it twice for a caller that applies both.
float AtmosphereMedium::scatteringAlbedo(ThreadContext&, const Vec4f&, const SpectralVector&) const
{
    return 1.0f;
}

float AtmosphereMedium::scatteringCoefficient(ThreadContext&, const Vec4f& pos,
                                              float wavelength) const
{
    const float h = altitude(pos);
    return h >= ATMOSPHERE_TOP ? 0.0f : scatteringAt(h, wavelength);
}

// The same starting bound that sampleScatterDistance uses, hence also for the last wavelength
// only. A start too deep, or a NaN one, gives 0.
float AtmosphereMedium::maxExtinction(const Vec4f& o, const Vec4f& d,
                                      const SpectralVector& wavelengths) const
{
    if (!(altitude(o) >= DEEPEST_START))
        return 0.0f;
    const float wl = wavelengths[7];
    bool fixed;
    return initialMajorant(o, d, rayleigh.lookup(wl),
                           ozone_cross_section.lookup(wl) * MAX_OZONE_DENSITY * OZONE_SCALE, fixed);
}

float AtmosphereMedium::rayleighShare(const Vec4f& pos, float wavelength) const
{
    const float h = altitude(pos);
    // Both densities are 0 up here, and the quotient below would be 0 / 0.
    if (h >= ATMOSPHERE_TOP)
        return 1.0f;
    const Densities r = densities(h);
    const float a = rayleigh.lookup(wavelength) * r.air;
    return a / (haze_coeff * r.haze + a);
}

// The phase function ---------------------------------------------------------------------------

AtmospherePhaseFunction::AtmospherePhaseFunction(const AtmosphereMedium* medium_)
    : PhaseFunction(true), medium(medium_), rayleigh(new RayleighPhaseFunction()),
      haze(new MieHazePhaseFunction())
{
}

AtmospherePhaseFunction::~AtmospherePhaseFunction() {}

// Picks one lobe with probability w, then evaluates the other for the same direction, because
// value and density must be those of the mixture whichever lobe was drawn. With w = 0.75, pr =
// 0.08 and pm = 0.2 the density is 0.06 + 0.05 = 0.11.
Vec4f AtmospherePhaseFunction::sampleDirection(ThreadContext& context, SampleSource& samples,
                                               const Vec4f& pos, const Vec4f& incoming_dir,
                                               const SpectralVector& wavelengths,
                                               bool single_wavelength, SpectralVector& value_out,
                                               float& pdf_out) const
{
    const float w = medium->rayleighShare(pos, wavelengths[7]);
    SpectralVector r, m;
    float pr, pm;
    Vec4f dir;
    if (samples.next1D() < w)
    {
        dir = rayleigh->sampleDirection(context, samples, pos, incoming_dir, wavelengths,
                                        single_wavelength, r, pr);
        haze->evaluateVector(context, pos, incoming_dir, dir, wavelengths, single_wavelength, m,
                             pm);
    }
    else
    {
        dir = haze->sampleDirection(context, samples, pos, incoming_dir, wavelengths,
                                    single_wavelength, m, pm);
        rayleigh->evaluateVector(context, pos, incoming_dir, dir, wavelengths, single_wavelength, r,
                                 pr);
    }
    // The value at the last wavelength is spread over all eight, matching the wavelength that w
    // was computed for.
    value_out = SpectralVector(w * r[7] + (1.0f - w) * m[7]);
    pdf_out = w * pr + (1.0f - w) * pm;
    return dir;
}

float AtmospherePhaseFunction::evaluate(ThreadContext& context, const Vec4f& pos, const Vec4f& a,
                                        const Vec4f& b, float wavelength) const
{
    const float w = medium->rayleighShare(pos, wavelength);
    return w * rayleigh->evaluate(context, pos, a, b, wavelength) +
           (1.0f - w) * haze->evaluate(context, pos, a, b, wavelength);
}

// Must combine the lobes exactly as sampleDirection does, or the density of a sampled direction
// would differ from the one evaluated for it here.
void AtmospherePhaseFunction::evaluateVector(ThreadContext& context, const Vec4f& pos,
                                             const Vec4f& a, const Vec4f& b,
                                             const SpectralVector& wavelengths,
                                             bool single_wavelength, SpectralVector& value_out,
                                             float& pdf_out) const
{
    SpectralVector r, m;
    float pr, pm;
    rayleigh->evaluateVector(context, pos, a, b, wavelengths, single_wavelength, r, pr);
    haze->evaluateVector(context, pos, a, b, wavelengths, single_wavelength, m, pm);
    const float w = medium->rayleighShare(pos, wavelengths[7]);
    value_out = SpectralVector(w * r[7] + (1.0f - w) * m[7]);
    pdf_out = w * pr + (1.0f - w) * pm;
}
