#pragma once

#include "foundation/AlignedArray.h"
#include "renderer/base/Distribution2D.h"
#include "renderer/lights/EnvEmitter.h"
#include "renderer/lights/EnvImportanceGrid.h"

#include <cstdint>
#include <string>
#include <vector>

// The sun and sky from tabulated sky radiance: of the 100 sky data files
// "data/skydata/skydata_<i>.sky" (sun polar angle i pi / 100) the two nearest the sun's polar
// angle are blended; a sun disc of fixed size and a uniform ground below the horizon, lit by sun
// and sky, complete the sphere. +z is up.
//
// The importance image of prepare is 256 x 128 with column x at azimuth 2 pi (1 - x / 256) and
// row y at polar angle pi y / 128, the convention of the importance grid; the whole-sky
// distribution over it is what the GPU renderer samples.
class SkyModel2 : public EnvEmitter
{
public:
    static const int kImportanceWidth = 256;
    static const int kImportanceHeight = 128;
    static const float kSunRadius;
    static const float kCosSunRadius;
    static const float kSunSolidAngle;
    static const float kInvSunSolidAngle;
    static const float kOneMinusCosSunRadius;

    // Reads the two files below data_dir. Throws Vestra::Exception "Error while loading sky
    // data: " + the cause. A sun direction of zero length (or not finite) means straight up.
    SkyModel2(const std::string& data_dir, const Vec4f& sun_direction, uint32_t sky_layer,
              uint32_t sun_layer);
    ~SkyModel2() override;

    // Sun and sky power, the sun's sampling probability, the importance image, the whole-sky
    // distribution and the grid (on the task manager). Needs the Sobol direction numbers.
    void prepare(PrintOutput& log, TaskManager& tasks) override;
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

    // The sky (and, below the horizon, the ground) at azimuth phi and polar angle theta.
    SpectralVector skyRadiance(float phi, float theta, const SpectralVector& wavelengths) const;

    // The sky's irradiance on a horizontal surface per wavelength bin (the free function below
    // on the blended table). Needs the Sobol direction numbers.
    void groundIrradiance(std::vector<float>& out) const;

    // What the GPU renderer and the tests read.
    uint32_t xRes() const { return xres; }
    uint32_t yRes() const { return yres; }
    uint32_t numWavelengths() const { return nw; }
    const float* skyTable() const { return sky.data(); }
    const float* sunSpectrum() const { return sun_spectrum.data(); }
    const float* groundIrradianceTable() const { return ground_irradiance.data(); }
    const float* groundRadiance() const { return ground_radiance.data(); }
    float sunAzimuth() const { return phi_s; }
    float sunProbability() const { return sun_probability; }
    // The indices of the two files blended and the second one's weight.
    int firstFileIndex() const { return file_f; }
    int secondFileIndex() const { return file_g; }
    float blendWeight() const { return blend_w; }
    const Distribution2D& getWholeSkyDistribution() const { return whole_sky; }
    const EnvImportanceGrid& getGrid() const { return grid; }

private:
    // The sky table's per-bin values at polar angle theta (above the horizon) and azimuth phi.
    void skyBins(float phi, float theta, float* bins_out) const;
    int bin(float wavelength) const;
    float sunShare(const Vec4f* normal, bool two_sided) const;

    Vec4f sun_dir, sun_t, sun_b;
    float phi_s;
    uint32_t xres, yres, nw;
    float bin_scale;
    AlignedArray<float, 16> sky;
    std::vector<float> sun_spectrum;
    std::vector<float> ground_irradiance;
    std::vector<float> ground_radiance;
    float sun_probability;
    uint32_t sky_layer, sun_layer;
    int file_f, file_g;
    float blend_w;
    Distribution2D whole_sky;
    EnvImportanceGrid grid;
};

// The irradiance on a horizontal surface per wavelength bin of a sky table (relative azimuth
// taken as the azimuth: the hemisphere is integrated over every azimuth alike), by quasi-Monte
// Carlo over the upper hemisphere with 65536 Sobol points. Needs the Sobol direction numbers.
void groundIrradiance(const float* table, uint32_t xres, uint32_t yres, uint32_t nw,
                      std::vector<float>& out);

// Turns a raw sky data file (table and sun spectrum) into a ".sky" file, with the ground
// irradiance of its table. Needs the Sobol direction numbers; throws Vestra::Exception.
void convertRawSkyDataFile(const std::string& raw_path, const std::string& sky_path);

// The sky table value at polar angle theta (not clamped: the Catmull-Rom rows are) and azimuth
// relative to the sun, at the 8 wavelengths with bin k = int((wavelength - 400) bin_scale)
// (clamped to the table's bins). Tables outside xres >= 2, yres >= 2, 1 <= nw <= 16 give 0. The
// result is never negative: negative (and NaN) interpolated values become 0, so a table may
// hold negative values where the spectrum it samples is cut to zero.
SpectralVector lookupRelative(const float* table, uint32_t xres, uint32_t yres, uint32_t nw,
                              const SpectralVector& wavelengths, float bin_scale, float theta,
                              float relative_azimuth);
