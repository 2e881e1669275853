#pragma once

#include "foundation/FileUtils.h"
#include "renderer/materials/Material.h"
#include "renderer/base/ThreadContext.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/materials/MaterialTestSupport.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>

// Fixtures of the glossy and layered material tests: complex index files made at test time,
// views and a per-wavelength white furnace driven by scatter.
namespace glossytest
{

// A fresh directory under /tmp, removed with everything in it at the end of the scope.
class TempDir
{
public:
    TempDir()
    {
        char tmpl[] = "/tmp/glossy_test_XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempDir()
    {
        if (!path.empty())
            FileUtils::deleteDirectoryRecursive(path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Writes the file name (relative to the directory) and returns its path.
    std::string write(const std::string& name, const std::string& text) const
    {
        FileUtils::writeEntireFile(path + "/" + name, text);
        return path + "/" + name;
    }

    std::string path;
};

// The data file of a Drude metal: eps(E) = 1 - Ep^2 / (E^2 + i g E) with plasma energy Ep and
// damping g in eV (9 and 0.1 resemble silver), tabulated from 1.5 to 3.5 eV in 200 steps; the
// complex index n + ik is the root of eps with k >= 0.
inline std::string drudeMetalText(double plasma_ev = 9.0, double damping_ev = 0.1)
{
    const int steps = 200;
    const double first = 1.5, last = 3.5;
    std::string text = "1 1.5 3.5 " + std::to_string(steps) + "\n";
    char line[64];
    for (int i = 0; i <= steps; ++i)
    {
        const double e = first + (last - first) * i / steps;
        const std::complex<double> eps =
            1.0 - plasma_ev * plasma_ev / std::complex<double>(e * e, damping_ev * e);
        const std::complex<double> nk = std::sqrt(eps);
        std::snprintf(line, sizeof(line), "%.9g %.9g\n", nk.real(), std::fabs(nk.imag()));
        text += line;
    }
    return text;
}

// A view direction (pointing away from the surface) at angle degrees from +z, in the x-z plane.
inline Vec4f viewAt(double degrees)
{
    const double t = degrees * M_PI / 180.0;
    return mattest::dir(static_cast<float>(std::sin(t)), 0.f, static_cast<float>(std::cos(t)));
}

// A flat hit: geometric and shading normals +z (on the front), or -z seen from below.
inline FullHitInfo flatHit(bool from_below = false)
{
    const Vec4f ng(0.f, 0.f, 1.f, 0.f);
    const Vec4f ns = from_below ? Vec4f(0.f, 0.f, -1.f, 0.f) : ng;
    return mattest::makeHit(ng, ns, ns);
}

// How far the white furnace of a coat over a white base may stray from 1. The coupling is exact
// where the albedo table is, so what remains is the table's interpolation error at the view. That
// is below 1% except near grazing views for indices close to 1, where the albedo changes fastest
// with the index coordinate and the 16 slabs of the table resolve it least well (1.2% at 85
// degrees for index 1.2).
inline double furnaceTolerance(float ior, double view_degrees)
{
    return ior < 1.3f && view_degrees > 80.0 ? 0.015 : 0.01;
}

struct LaneFurnace
{
    double mean[8];
    double standard_error[8];
    double failures; // share of the draws whose scatter returned false

    double maxError(double target) const
    {
        double e = 0.0;
        for (int i = 0; i < 8; ++i)
            e = std::fmax(e, std::fabs(mean[i] - target));
        return e;
    }
    double maxMean() const
    {
        double m = mean[0];
        for (int i = 1; i < 8; ++i)
            m = std::fmax(m, mean[i]);
        return m;
    }
    double maxStandardError() const
    {
        double m = 0.0;
        for (int i = 0; i < 8; ++i)
            m = std::fmax(m, standard_error[i]);
        return m;
    }
};

// The mean sample weight of scatter, per wavelength, for a ray arriving from view v (pointing
// away from the surface) in a uniform unit environment: the directional albedo, 1 for a lossless
// model.
inline LaneFurnace laneFurnace(const Material& material, const FullHitInfo& hit, const Vec4f& v,
                               int sample_count, uint32_t seed, bool adjoint = false,
                               const SpectralVector& wavelengths = mattest::wavelengths())
{
    ThreadContext context;
    mattest::TestSampler sampler(seed);
    const Vec4f incoming = mattest::negated(v);
    const float side = mattest::dot(v, hit.geometric_normal) >= 0.f ? 1.f : -1.f;
    const Vec4f& n = hit.geometric_normal;
    const ScatterArgs args =
        mattest::scatterArgs(Vec4f(side * n.x[0], side * n.x[1], side * n.x[2], 0.f));
    double sum[8] = {}, sum2[8] = {};
    int failures = 0;
    for (int k = 0; k < sample_count; ++k)
    {
        ScatterResults r;
        if (!material.scatter(context, args, sampler.source, hit, wavelengths, incoming, adjoint,
                              false, r))
        {
            ++failures;
            continue;
        }
        for (int i = 0; i < 8; ++i)
        {
            sum[i] += r.bsdf[i];
            sum2[i] += static_cast<double>(r.bsdf[i]) * r.bsdf[i];
        }
    }
    LaneFurnace f;
    for (int i = 0; i < 8; ++i)
    {
        f.mean[i] = sum[i] / sample_count;
        const double var = std::fmax(0.0, sum2[i] / sample_count - f.mean[i] * f.mean[i]);
        f.standard_error[i] = std::sqrt(var / sample_count);
    }
    f.failures = static_cast<double>(failures) / sample_count;
    return f;
}

} // namespace glossytest
