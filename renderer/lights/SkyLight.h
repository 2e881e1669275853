#pragma once

#include "renderer/lights/EnvEmitter.h"

#include <cstdint>

// The analytic daylight sun and sky: the solar spectrum attenuated along the sun's path through
// the atmosphere, and a sky whose luminance and chromaticity follow the Perez distributions
// driven by the sun's position and the turbidity, turned into spectra with the CIE daylight
// basis functions. +z is up.
class SkyLight : public EnvEmitter
{
public:
    static const int kSunSamples = 150;
    static const int kHorizonEntries = 256;
    static const int kAngleEntries = 64;

    // The sun direction need not have unit length (a zero vector means straight up). Turbidity
    // below 1 is taken as 1. extra_atmospheric shows the unattenuated sun on a black sky.
    // Prints the zenith luminance on the log.
    SkyLight(double sun_x, double sun_y, double sun_z, bool extra_atmospheric, bool enable_sky,
             PrintOutput& log, uint32_t sky_layer, double turbidity, uint32_t sun_layer);
    ~SkyLight() override;

    // Everything is built by the constructor.
    void prepare(PrintOutput& log, TaskManager& tasks) override;
    // The normal, the two-sided flag and compute_pdfs are ignored: the densities do not depend
    // on them.
    void evaluate(ThreadContext& context, const Vec4f& dir, const SpectralVector& wavelengths,
                  const Vec4f* normal, bool two_sided, bool compute_pdfs,
                  EnvEmission& out) const override;
    void sampleDirection(ThreadContext& context, SampleSource& samples,
                         const SpectralVector& wavelengths, const Vec4f* normal, bool two_sided,
                         Vec4f& dir_out, SpectralVector& radiance_out, float& pdf_with_normal_out,
                         float& pdf_without_normal_out, int32_t& layer_out) const override;
    uint32_t getMaxLayerIndex() const override
    {
        return sun_layer > sky_layer ? sun_layer : sky_layer;
    }
    bool isSunSky() const override { return true; }
    uint32_t getSunLayerIndex() const override { return sun_layer; }
    uint32_t getSkyLayerIndex() const override { return sky_layer; }
    Vec4f getSunDirection() const override { return sun_dir; }

    // The sky's radiance for a unit direction (directions below the horizon see the horizon's
    // sky), whether or not the sky is enabled.
    SpectralVector skyRadiance(const Vec4f& dir, const SpectralVector& wavelengths) const;
    // The sky's radiance before negative values are cut to zero: for chromaticities far from
    // the daylight locus (a low sun's warm sky) the daylight basis goes negative in the violet.
    // Smooth across that cut, it is what a table interpolates well.
    SpectralVector unclampedSkyRadiance(const Vec4f& dir, const SpectralVector& wavelengths) const;
    // The sun disc's radiance, interpolated linearly in the 150 samples over 399-701 nm.
    SpectralVector sunRadiance(const SpectralVector& wavelengths) const;

    // What the tests and the tabulated sky read.
    double sunTheta() const { return theta_s; }
    double turbidityValue() const { return turbidity; }
    float sunProbabilityValue() const { return sun_probability; }
    float sunDensity() const { return sun_density; }
    float skyDensity() const { return sky_density; }
    bool skyEnabled() const { return enable_sky; }
    const float* sunSpectrumSamples() const { return sun_spectrum; }
    // Perez coefficients A to E of Y (row 0), x (row 1) and y (row 2).
    const double (&perezCoefficients() const)[3][5] { return perez; }
    // Yz in cd/m^2, xz and yz.
    double zenithY() const { return zenith[0]; }
    double zenithX() const { return zenith[1]; }
    double zenithYChromaticity() const { return zenith[2]; }
    // 1 / F(0, theta_s) for Y, x and y.
    double inverseZenithPerez(int channel) const { return inv_f0[channel]; }

    // Fixed properties of the sun disc.
    static const double kSunRadius;
    static const float kCosSunRadius;
    static const float kInvSunSolidAngle;

private:
    Vec4f sun_dir;
    Vec4f sun_t, sun_b; // sun frame: t, s x t
    double sun_d[3];
    double theta_s;
    double turbidity;
    bool extra_atmospheric, enable_sky;
    uint32_t sun_layer, sky_layer;
    float one_minus_cos_r;
    float sun_probability, sun_density, sky_density;
    float sun_spectrum[kSunSamples + 1];
    double perez[3][5];
    double zenith[3];
    double inv_f0[3];
    float zenith_scale[3]; // zenith value / F(0, theta_s)
    float horizon[kHorizonEntries][3];
    float angle[kAngleEntries][3];
    // Luminances of S0, S1 and S2.
    double basis_luminance[3];
};
