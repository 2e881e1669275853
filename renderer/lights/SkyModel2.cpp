/*
 * Lights a scene from tabulated skies: the constructor blends the two data files nearest the sun's
 * elevation into one table, and skyRadiance interpolates in it and fades into a constant ground
 * colour below the horizon. prepare then measures how much light the sun and sky give and builds
 * an importance grid from the sky; until it runs, the grid is uniform and the sun's probability is
 * 0. evaluate and sampleDirection mix a draw from the sun's cone with a draw from the grid, both
 * taking the sun's share from sunShare. The free functions at the end integrate a table's ground
 * irradiance and convert raw files.
 */
#include "renderer/lights/SkyModel2.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/SobolSequence.h"
#include "foundation/StringUtils.h"
#include "foundation/TaskManager.h"
#include "renderer/base/FastTrig.h"
#include "renderer/lights/SkyDataFile.h"
#include "renderer/lights/SunFrame.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/spectra/SampleWavelengths.h"

#include <smmintrin.h>

#include <algorithm>
#include <cmath>

const float SkyModel2::kSunRadius = 0.004645788f;
const float SkyModel2::kCosSunRadius = 0.9999892f;
// Equals 2 pi times kOneMinusCosSunRadius, and kInvSunSolidAngle is its reciprocal, the density of
// a uniform draw inside the disc. The small difference from 1 is stored directly because
// subtracting a float cosine from 1 would lose most of its digits.
const float SkyModel2::kSunSolidAngle = 6.780609e-5f;
const float SkyModel2::kInvSunSolidAngle = 14747.939f;
const float SkyModel2::kOneMinusCosSunRadius = 1.0791654e-5f;

namespace
{
const float kPi = 3.14159265f;
const float kTwoPi = 6.28318531f;
const float kHalfPi = 1.57079633f;
// The band below the horizon over which the sky fades into the ground.
const float kGroundBlend = 0.10016739f;

inline int clampIndex(int i, int hi)
{
    return i < 0 ? 0 : (i > hi ? hi : i);
}

// Catmull-Rom across rows, linear across columns, for every bin: a in units of the zenith-angle
// range (row X at 1), b of the relative-azimuth range. Negative results become 0: the spline
// undershoots beside a steep fall to zero, and a table may hold negative values where the
// spectrum it samples is cut to zero (so that the cut, taken after the lookup, stays sharp).
void tableBins(const float* table, uint32_t xres, uint32_t yres, uint32_t nw, float a, float b,
               float* v)
{
    const int X = static_cast<int>(xres) - 1, Y = static_cast<int>(yres) - 1;
    // Non-finite or far-off coordinates are held inside a range whose rows clamp the same way.
    float xf = static_cast<float>(X) * a, yf = static_cast<float>(Y) * b;
    // The comparisons are arranged so that NaN fails the first one and becomes -4, where all four
    // rows clamp to row 0. Bounding the value also keeps the conversion to int below in range.
    xf = xf >= -4.0f ? (xf <= static_cast<float>(X) + 4.0f ? xf : static_cast<float>(X) + 4.0f)
                     : -4.0f;
    yf = yf >= 0.0f ? (yf <= static_cast<float>(Y) ? yf : static_cast<float>(Y)) : 0.0f;
    const float x0f = std::floor(xf), y0f = std::floor(yf);
    const int x0 = static_cast<int>(x0f), y0 = static_cast<int>(y0f);
    // The spline needs one row before the interval and two after it; at the table's ends the edge
    // row is repeated. At a = 0 the rows are 0, 0, 1 and 2.
    const int rows[4] = {clampIndex(x0 - 1, X), clampIndex(x0, X), clampIndex(x0 + 1, X),
                         clampIndex(x0 + 2, X)};
    // At the last column both indices are Y and fy is 0, so no column past the end is read.
    const int y_lo = clampIndex(y0, Y), y_hi = std::min(Y, y0 + 1);
    const float u = xf - x0f, u2 = u * u, u3 = u2 * u;
    // Catmull-Rom weights times two, so they sum to 2; the factor 0.5 in the column weights makes
    // up for it. At u = 0.5 they are -0.125, 1.125, 1.125 and -0.125, and the negative outer ones
    // cause the undershoot.
    const float w[4] = {-u3 + 2.0f * u2 - u, 3.0f * u3 - 5.0f * u2 + 2.0f,
                        -3.0f * u3 + 4.0f * u2 + u, u3 - u2};
    const float fy = yf - static_cast<float>(y_lo);
    uint32_t k = 0;
    // Four bins at a time while they last.
    if (nw >= 4)
    {
        const __m128 wy_hi = _mm_set1_ps(0.5f * fy), wy_lo = _mm_set1_ps(0.5f * (1.0f - fy));
        const __m128 zero = _mm_setzero_ps();
        __m128 wr[4];
        for (int r = 0; r < 4; ++r)
            wr[r] = _mm_set1_ps(w[r]);
        // Unaligned loads are needed because an entry starts at a multiple of nw, which need not
        // be a multiple of four.
        for (; k + 4 <= nw; k += 4)
        {
            __m128 hi = _mm_setzero_ps(), lo = _mm_setzero_ps();
            for (int r = 0; r < 4; ++r)
            {
                const size_t row = static_cast<size_t>(rows[r]) * yres;
                hi = _mm_add_ps(
                    hi, _mm_mul_ps(wr[r], _mm_loadu_ps(
                                              table + (row + static_cast<size_t>(y_hi)) * nw + k)));
                lo = _mm_add_ps(
                    lo, _mm_mul_ps(wr[r], _mm_loadu_ps(
                                              table + (row + static_cast<size_t>(y_lo)) * nw + k)));
            }
            // max(x, 0) also turns a NaN into 0.
            _mm_storeu_ps(
                v + k, _mm_max_ps(_mm_add_ps(_mm_mul_ps(wy_hi, hi), _mm_mul_ps(wy_lo, lo)), zero));
        }
    }
    // Finishes the bins left over with the same arithmetic: for nw = 11 the loop above does 8 and
    // this one does 3. With nw below 4 it does them all.
    for (; k < nw; ++k)
    {
        float hi = 0.0f, lo = 0.0f;
        for (int r = 0; r < 4; ++r)
        {
            const size_t row = static_cast<size_t>(rows[r]) * yres;
            hi += w[r] * table[(row + static_cast<size_t>(y_hi)) * nw + k];
            lo += w[r] * table[(row + static_cast<size_t>(y_lo)) * nw + k];
        }
        const float r = (0.5f * fy) * hi + (0.5f * (1.0f - fy)) * lo;
        v[k] = r > 0.0f ? r : 0.0f;
    }
}

inline int binIndex(float wavelength, float bin_scale, uint32_t nw)
{
    // With 10 bins the scale is 1/30 per nm, so 550 nm gives bin 5. Wavelengths below 400 nm and
    // NaN go to bin 0, and those past the range to the last bin, so the result is a valid index
    // whenever nw is at least 1.
    const float c = (wavelength - 400.0f) * bin_scale;
    const int hi = static_cast<int>(nw) - 1;
    return c >= 0.0f ? (c < static_cast<float>(hi) ? static_cast<int>(c) : hi) : 0;
}

// Reduces an angle to [0, 2 pi).
inline float wrapAngle(float a)
{
    float e = a - kTwoPi * std::floor(a * (1.0f / kTwoPi));
    // A tiny negative angle can round up to exactly 2 pi after the subtraction; it becomes 0, as
    // do NaN and infinite angles.
    return e >= 0.0f && e < kTwoPi ? e : 0.0f;
}

std::string skyFilePath(const std::string& data_dir, int i)
{
    return FileUtils::join(data_dir, "data/skydata/skydata_" +
                                         StringUtils::toString(static_cast<int32_t>(i)) + ".sky");
}
} // namespace

// Looks up a table the caller owns, with the azimuth given relative to the sun. The size test
// comes first because v holds at most kMaxWavelengths bins and the interpolation needs two rows
// and columns; sizes that fail it give black.
SpectralVector lookupRelative(const float* table, uint32_t xres, uint32_t yres, uint32_t nw,
                              const SpectralVector& wavelengths, float bin_scale, float theta,
                              float relative_azimuth)
{
    if (xres < 2 || yres < 2 || nw < 1 || nw > SkyDataFile::kMaxWavelengths)
        return SpectralVector(0.0f);
    const float e = wrapAngle(relative_azimuth);
    // The table covers only half a turn, the sky being mirrored about the sun's azimuth: 3 pi / 2
    // reads the same column as pi / 2.
    const float psi = e < kPi ? e : kTwoPi - e;
    float v[SkyDataFile::kMaxWavelengths];
    tableBins(table, xres, yres, nw, theta * (2.0f / kPi), psi * (1.0f / kPi), v);
    SpectralVector out;
    for (int i = 0; i < 8; ++i)
        out[i] = v[binIndex(wavelengths[i], bin_scale, nw)];
    return out;
}

SkyModel2::SkyModel2(const std::string& data_dir, const Vec4f& sun_direction, uint32_t sky_layer_,
                     uint32_t sun_layer_)
    : sun_probability(0.0f), sky_layer(sky_layer_), sun_layer(sun_layer_)
{
    const float len =
        std::sqrt(sun_direction[0] * sun_direction[0] + sun_direction[1] * sun_direction[1] +
                  sun_direction[2] * sun_direction[2]);
    if (len > 0.0f && std::isfinite(len))
        sun_dir =
            Vec4f(sun_direction[0] / len, sun_direction[1] / len, sun_direction[2] / len, 0.0f);
    else
        sun_dir = Vec4f(0.0f, 0.0f, 1.0f, 0.0f);
    const float theta_s = std::acos(std::max(-1.0f, std::min(1.0f, sun_dir[2])));
    // Files are 1.8 degrees of sun zenith angle apart. A sun at 1.0 rad gives o = 31.83, so files
    // 31 and 32 are mixed with weight 0.83 on the second. Straight below, o is 100 and both
    // indices are 99.
    const float o = theta_s * 100.0f / kPi;
    // A sun straight below uses the last file, like any sun past it.
    file_f = std::min(static_cast<int>(o), 99);
    file_g = std::min(file_f + 1, 99);
    blend_w = std::min(1.0f, o - static_cast<float>(file_f));
    try
    {
        SkyDataFile a, b;
        readSkyDataFile(skyFilePath(data_dir, file_f), a);
        readSkyDataFile(skyFilePath(data_dir, file_g), b);
        // The two tables are blended value by value, so they must agree in every dimension; equal
        // lengths alone would not show that the same index means the same direction and bin.
        if (a.sky.size() != size_t(a.xres) * a.nw * a.yres)
            throw Vestra::Exception("Invalid data size");
        if (a.sky.size() != b.sky.size())
            throw Vestra::Exception("Invalid data size");
        if (a.nw != b.nw)
            throw Vestra::Exception("Invalid num wavelengths");
        if (a.xres != b.xres)
            throw Vestra::Exception("Invalid xres");
        // Not reached by files that readSkyDataFile accepts: it ties each file's table length
        // to its xres * yres * nw, so equal lengths, nw and xres leave equal yres.
        if (a.yres != b.yres)
            throw Vestra::Exception("Invalid yres");
        xres = a.xres;
        yres = a.yres;
        nw = a.nw;
        const float w = blend_w;
        sky.resize(a.sky.size());
        for (size_t i = 0; i < a.sky.size(); ++i)
            sky[i] = (1.0f - w) * a.sky[i] + w * b.sky[i];
        sun_spectrum.resize(nw + 4);
        ground_irradiance.resize(nw);
        for (uint32_t k = 0; k < nw; ++k)
        {
            sun_spectrum[k] = (1.0f - w) * a.sun_spectrum[k] + w * b.sun_spectrum[k];
            ground_irradiance[k] = (1.0f - w) * a.ground_irradiance[k] + w * b.ground_irradiance[k];
        }
    }
    catch (Vestra::Exception& e)
    {
        throw Vestra::Exception("Error while loading sky data: " + e.what());
    }
    // Entries nw to nw + 3 repeat the last bin. This relies on nw being at least 1, which
    // readSkyDataFile enforces.
    for (int k = 0; k < 4; ++k)
        sun_spectrum[nw + static_cast<uint32_t>(k)] = sun_spectrum[nw - 1];
    bin_scale = static_cast<float>(nw) / 300.0f;
    sunFrame(sun_dir, sun_t, sun_b);
    phi_s = wrapAngle(std::atan2(sun_dir[1], sun_dir[0]));
    // The ground's light comes from the sky's irradiance plus the sun's own, which is its radiance
    // times its solid angle times the size of the sun's z. It has no direction, so everything
    // below the blend band has one colour.
    ground_radiance.resize(nw + 4);
    for (uint32_t k = 0; k < nw; ++k)
        ground_radiance[k] =
            0.069276206f *
            (ground_irradiance[k] + std::fabs(sun_dir[2]) * kSunSolidAngle * sun_spectrum[k]);
    for (int k = 0; k < 4; ++k)
        ground_radiance[nw + static_cast<uint32_t>(k)] = ground_radiance[nw - 1];
    // A uniform grid until prepare, built on this thread.
    TaskManager local_tasks(0);
    // Gives sampleDirection a valid grid to draw from even before prepare. The sun's probability
    // is still 0 then, so sunShare returns 0 and the grid makes every draw.
    Array2D<float> ones(32, 32);
    std::fill(ones.getData(), ones.getData() + ones.numElements(), 1.0f);
    grid.build(local_tasks, ones);
}

SkyModel2::~SkyModel2() {}

inline int SkyModel2::bin(float wavelength) const
{
    return binIndex(wavelength, bin_scale, nw);
}

// Takes a world azimuth and turns it into one relative to the sun. v must have room for nw values.
void SkyModel2::skyBins(float phi, float theta, float* v) const
{
    const float e = wrapAngle(phi - phi_s);
    const float psi = e < kPi ? e : kTwoPi - e;
    // The limit lies just under pi / 2, so directions below the horizon read the horizon's sky and
    // never enter the interval past the last row, where the spline would bend away from that row's
    // value.
    tableBins(sky.data(), xres, yres, nw, std::min(theta, 1.5707864f) * (2.0f / kPi),
              psi * (1.0f / kPi), v);
}

SpectralVector SkyModel2::skyRadiance(float phi, float theta,
                                      const SpectralVector& wavelengths) const
{
    SpectralVector out;
    // Three zones: the table down to the horizon, a blend across kGroundBlend, and plain ground
    // below that. The table is not read in the last zone.
    if (theta < kHalfPi + kGroundBlend)
    {
        float v[SkyDataFile::kMaxWavelengths];
        skyBins(phi, theta, v);
        if (theta > kHalfPi)
        {
            const float t = (theta - kHalfPi) * (1.0f / kGroundBlend);
            // A quintic step whose first and second derivatives vanish at both ends, so neither
            // edge of the band shows as a crease. At t = 0.5 it gives 0.125 * (0.5 * -12 + 10) =
            // 0.5, an even mix.
            const float s = t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
            for (int i = 0; i < 8; ++i)
            {
                const int k = bin(wavelengths[i]);
                out[i] = ground_radiance[static_cast<size_t>(k)] * s + v[k] * (1.0f - s);
            }
        }
        else
            for (int i = 0; i < 8; ++i)
                out[i] = v[bin(wavelengths[i])];
    }
    else
        for (int i = 0; i < 8; ++i)
            out[i] = ground_radiance[static_cast<size_t>(bin(wavelengths[i]))];
    return out;
}

// Sets the sun's probability first and then replaces the uniform grid. Both are changed in place
// without a lock here, so it must finish before other threads evaluate or sample.
void SkyModel2::prepare(PrintOutput&, TaskManager& tasks)
{
    const float theta_s = std::acos(std::max(-1.0f, std::min(1.0f, sun_dir[2])));
    SpectralVector wavelengths;
    sampleWavelengths(wavelengths, 0.5f);
    SpectralVector sun;
    for (int i = 0; i < 8; ++i)
        sun[i] = sun_spectrum[static_cast<size_t>(bin(wavelengths[i]))];
    // Luminance times solid angle, with no cosine, to match the sky's integral below; the ratio of
    // the two is meaningful only while both are measured alike.
    const double sun_power = spectrumLuminanceVector(wavelengths, sun) * kSunSolidAngle;

    SobolSequence sobol(16);
    alignas(64) float p[16];
    double sky_sum = 0.0;
    const int n = 32768;
    for (int k = 0; k < n; ++k)
    {
        sobol.evalPoints(p);
        sampleWavelengths(wavelengths, p[0]);
        // Uniform z in 0 to 1 and uniform azimuth cover the upper hemisphere evenly; its solid
        // angle, 2 pi, is the weight of each sample. The point's first coordinate has already
        // chosen the wavelengths.
        const float z = p[1], phi = kTwoPi * p[2];
        sky_sum += kTwoPi * spectrumLuminanceVector(wavelengths,
                                                    skyRadiance(phi, std::acos(z), wavelengths));
    }
    const double sky_power = sky_sum / n;
    // The sun counts until its whole disc has set, one radius past the horizon. Requiring positive
    // sun power also avoids 0 / 0 when both powers are zero.
    sun_probability = theta_s < kSunRadius + kHalfPi && sun_power > 0.0
                          ? static_cast<float>(sun_power / (sky_power + sun_power))
                          : 0.0f;

    Array2D<float> image(kImportanceWidth, kImportanceHeight);
    SpectralVector band;
    float ybar[8];
    for (int i = 0; i < 8; ++i)
    {
        // Centres of eight equal bands of 37.5 nm over 400-700 nm, from 418.75 to 681.25.
        band[i] = 418.75f + 37.5f * static_cast<float>(i);
        ybar[i] = cieXYZForWavelength(band[i]).g;
    }
    for (int y = 0; y < kImportanceHeight; ++y)
    {
        const float theta = kPi * static_cast<float>(y) / kImportanceHeight;
        // The sine is taken at the row edge nearer the equator, where it is largest. At the row's
        // own angle the first row would get sin 0 and could never be drawn; this way it gets
        // sin(pi / height).
        const float theta_e =
            kPi * static_cast<float>(y < kImportanceHeight / 2 ? y + 1 : y) / kImportanceHeight;
        const float s = std::sin(theta_e);
        for (int x = 0; x < kImportanceWidth; ++x)
        {
            // Azimuth runs backwards across the image. sampleDirection undoes this with the same 1
            // - f, so the two must be changed together.
            const float phi =
                kTwoPi * (1.0f - static_cast<float>(x) / static_cast<float>(kImportanceWidth));
            const SpectralVector L = skyRadiance(phi, theta, band);
            // The strongest band decides, not the sum, so a pixel bright in just one band keeps
            // its importance.
            float m = 0.0f;
            for (int i = 0; i < 8; ++i)
                m = std::max(m, ybar[i] * L[i]);
            image.elem(static_cast<size_t>(x), static_cast<size_t>(y)) = s * m;
        }
    }
    whole_sky.build(image, tasks);
    grid.build(tasks, image);
}

// The chance of drawing the sun's cone at a surface, also used as the mixture weight in the
// densities. evaluate and sampleDirection must both get it from here, or the densities would not
// describe the draws.
float SkyModel2::sunShare(const Vec4f* normal, bool two_sided) const
{
    if (!normal)
        return sun_probability;
    float e = skyDot(*normal, sun_dir);
    if (two_sided)
        e = std::fabs(e);
    // Adding the radius keeps a disc that still shows partly above the surface's horizon. Positive
    // values are raised to at least 0.4: a cosine of 0.1 gives 0.4 of sun_probability, one of 0.8
    // about 0.8, and a sun fully behind a one-sided surface gives 0.
    e += kSunRadius;
    if (!two_sided && e <= 0.0f)
        e = 0.0f;
    return (e > 0.0f ? std::max(0.4f, e) : 0.0f) * sun_probability;
}

void SkyModel2::evaluate(ThreadContext&, const Vec4f& dir, const SpectralVector& wavelengths,
                         const Vec4f* normal, bool two_sided, bool compute_pdfs,
                         EnvEmission& out) const
{
    const float c = compute_pdfs ? sunShare(normal, two_sided) : 0.0f;
    const bool in_sun = insideSunDisc(dir, sun_dir, kOneMinusCosSunRadius);
    const float phi = fastAtan2(dir[1], dir[0]);
    // acos(d.z) in effect, but accurate near the poles, where the density's 1 / sin(theta)
    // magnifies any error.
    const float theta = std::atan2(std::sqrt(dir[0] * dir[0] + dir[1] * dir[1]), dir[2]);
    if (compute_pdfs)
    {
        float pf;
        const float pn = grid.pdf(phi, theta, normal, two_sided, pf);
        // Inside the disc the grid can draw the direction too, as sampleDirection counts.
        out.pdfWithNormal = (1.0f - c) * pn + (in_sun ? c * kInvSunSolidAngle : 0.0f);
        out.pdfWithoutNormal =
            (1.0f - sun_probability) * pf + (in_sun ? sun_probability * kInvSunSolidAngle : 0.0f);
    }
    else
        out.pdfWithNormal = out.pdfWithoutNormal = 0.0f;
    if (in_sun)
    {
        for (int i = 0; i < 8; ++i)
            out.radiance[i] = sun_spectrum[static_cast<size_t>(bin(wavelengths[i]))];
        out.layerIndex = static_cast<int32_t>(sun_layer);
    }
    else
    {
        out.radiance = skyRadiance(phi, theta, wavelengths);
        out.layerIndex = static_cast<int32_t>(sky_layer);
    }
}

void SkyModel2::sampleDirection(ThreadContext&, SampleSource& samples,
                                const SpectralVector& wavelengths, const Vec4f* normal,
                                bool two_sided, Vec4f& dir_out, SpectralVector& radiance_out,
                                float& pdf_with_normal_out, float& pdf_without_normal_out,
                                int32_t& layer_out) const
{
    const float c = sunShare(normal, two_sided);
    // When the share is 0 the test stops early and takes no one-dimensional sample, so the grid
    // gets the next one.
    if (c > 0.0f && c > samples.next1D())
    {
        const Vec2f u = samples.next2D();
        dir_out = sampleSunCone(sun_dir, sun_t, sun_b, kOneMinusCosSunRadius, u.x, u.y);
        for (int i = 0; i < 8; ++i)
            radiance_out[i] = sun_spectrum[static_cast<size_t>(bin(wavelengths[i]))];
        pdf_with_normal_out = c * kInvSunSolidAngle;
        pdf_without_normal_out = sun_probability * kInvSunSolidAngle;
        layer_out = static_cast<int32_t>(sun_layer);
        return;
    }
    float f, g, pn, pf;
    dir_out = grid.sample(samples, normal, two_sided, f, g, pn, pf);
    float extra_n = 0.0f, extra_f = 0.0f;
    // The grid knows nothing of the disc, so its draws can fall inside it. Such a draw returns the
    // sun's radiance and layer and adds the cone's density, as evaluate does for the same
    // direction.
    if (insideSunDisc(dir_out, sun_dir, kOneMinusCosSunRadius))
    {
        for (int i = 0; i < 8; ++i)
            radiance_out[i] = sun_spectrum[static_cast<size_t>(bin(wavelengths[i]))];
        layer_out = static_cast<int32_t>(sun_layer);
        extra_n = c * kInvSunSolidAngle;
        extra_f = sun_probability * kInvSunSolidAngle;
    }
    else
    {
        if (pn > 0.0f || pf > 0.0f)
            radiance_out = skyRadiance(kTwoPi * (1.0f - f), kPi * g, wavelengths);
        else // a failed draw returns the normal: look it up like any direction
            radiance_out =
                skyRadiance(fastAtan2(dir_out[1], dir_out[0]),
                            std::acos(std::max(-1.0f, std::min(1.0f, dir_out[2]))), wavelengths);
        layer_out = static_cast<int32_t>(sky_layer);
    }
    pdf_with_normal_out = (1.0f - c) * pn + extra_n;
    pdf_without_normal_out = (1.0f - sun_probability) * pf + extra_f;
}

// Runs the free function on the blended table; the leading :: is needed because this method hides
// that name.
void SkyModel2::groundIrradiance(std::vector<float>& out) const
{
    ::groundIrradiance(sky.data(), xres, yres, nw, out);
}

// Averages radiance times cosine times 2 pi over uniform hemisphere directions. A sky of constant
// radiance 1 has a mean cosine of 0.5 and so gives pi. nw must not exceed kMaxWavelengths, the
// size of v, and this is not tested here.
void groundIrradiance(const float* table, uint32_t xres, uint32_t yres, uint32_t nw,
                      std::vector<float>& out)
{
    // Sums are kept in double because adding 65536 terms in float would lose low digits as the
    // total grows.
    std::vector<double> sum(nw, 0.0);
    SobolSequence sobol(16);
    alignas(64) float p[16];
    float v[SkyDataFile::kMaxWavelengths];
    const int n = 65536;
    for (int k = 0; k < n; ++k)
    {
        sobol.evalPoints(p);
        const float z = p[0], phi = kTwoPi * p[1];
        // Above the horizon the sky radiance at any wavelength of bin b is the bin's value.
        const float psi = phi < kPi ? phi : kTwoPi - phi;
        tableBins(table, xres, yres, nw, std::min(std::acos(z), 1.5707864f) * (2.0f / kPi),
                  psi * (1.0f / kPi), v);
        for (uint32_t b = 0; b < nw; ++b)
            sum[b] += static_cast<double>(v[b]) * std::fabs(z) * kTwoPi;
    }
    out.assign(nw, 0.0f);
    for (uint32_t b = 0; b < nw; ++b)
        out[b] = static_cast<float>(sum[b] / n);
}

// The raw layout carries no ground irradiance, so it is integrated from the table before writing.
// A raw file that fails its checks throws before anything is written to sky_path.
void convertRawSkyDataFile(const std::string& raw_path, const std::string& sky_path)
{
    SkyDataFile file;
    readRawSkyDataFile(raw_path, file);
    groundIrradiance(file.sky.data(), file.xres, file.yres, file.nw, file.ground_irradiance);
    writeSkyDataFile(file, sky_path);
}
