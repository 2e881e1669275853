#pragma once

#include "renderer/media/Medium.h"
#include "renderer/media/PhaseFunctions.h"
#include "foundation/AlignedAlloc.h"
#include "renderer/media/RegularTable.h"
#include "foundation/Vec3f.h"

class AtmosphereMedium;

// The atmosphere's scattering: Rayleigh and haze (Mie) mixed by the Rayleigh share of the
// scattering coefficient at the position. It points back to its medium without a reference (the
// medium holds the only one), so the medium must outlive every use of it.
class AtmospherePhaseFunction : public PhaseFunction
{
public:
    explicit AtmospherePhaseFunction(const AtmosphereMedium* medium);
    ~AtmospherePhaseFunction() override;

    Vec4f sampleDirection(ThreadContext& context, SampleSource& samples, const Vec4f& pos,
                          const Vec4f& incoming_dir, const SpectralVector& wavelengths,
                          bool single_wavelength, SpectralVector& value_out,
                          float& pdf_out) const override;
    float evaluate(ThreadContext& context, const Vec4f& pos, const Vec4f& a, const Vec4f& b,
                   float wavelength) const override;
    void evaluateVector(ThreadContext& context, const Vec4f& pos, const Vec4f& a, const Vec4f& b,
                        const SpectralVector& wavelengths, bool single_wavelength,
                        SpectralVector& value_out, float& pdf_out) const override;

    const AtmosphereMedium* medium;
    RefPtr<RayleighPhaseFunction> rayleigh;
    RefPtr<MieHazePhaseFunction> haze;
};

// A spherical planetary atmosphere about a centre: molecules scattering after Rayleigh, haze
// aerosol whose amount the turbidity sets, and ozone absorption. Densities fall with the altitude
// h(x) = |x - centre| - PLANET_RADIUS (metres), so the estimators track against majorants taken
// from the ray's geometry: fixed at the closest approach to the centre for a ray heading towards
// it, renewed at each tentative collision for a ray moving away (whose altitude only grows).
//
// Distances are in metres. Lane 7 decides (the hero-lane flag is set).
class AtmosphereMedium : public Medium
{
public:
    static constexpr float PLANET_RADIUS = 6378135.0f;
    static constexpr float ATMOSPHERE_TOP = 80000.0f;
    static constexpr float HAZE_TOP = 12000.0f;
    static constexpr float OZONE_TOP = 60000.0f;
    static constexpr float MAX_OZONE_DENSITY = 4.5792163e12f; // molecules per cm^3
    // A segment that starts further below the surface than this is opaque to both estimators.
    static constexpr float DEEPEST_START = -100.0f;
    // Safety limit of the tracking loops (a NaN direction, say): far above the few dozen steps a
    // real ray takes. The sampler then reports a pass of weight 0, the transmittance is 0.
    static constexpr int MAX_TRACKING_STEPS = 1000000;

    AtmosphereMedium(const std::string& name, int32_t precedence, const Vec3f& centre,
                     double turbidity);

    // Instances live in 32-byte-aligned storage.
    static void* operator new(size_t size) { return alignedMalloc(size, 32); }
    static void operator delete(void* block) { alignedFree(block); }
    ~AtmosphereMedium() override;

    float sampleScatterDistance(ThreadContext& context, const Vec4f& origin, const Vec4f& dir,
                                const SpectralVector& wavelengths, SampleSource& samples,
                                float max_dist, SpectralVector& weight_out,
                                bool start_is_medium_event, float& fwd_out,
                                float& rev_out) const override;
    // Ratio tracking over the 8 lanes.
    void evaluateTransmittance(ThreadContext& context, const Vec4f& origin, const Vec4f& dir,
                               const SpectralVector& wavelengths, bool single_wavelength,
                               float dist, SampleSource& samples, SpectralVector& transmittance_out,
                               bool start_is_medium_event, bool end_is_medium_event, float& fwd_out,
                               float& rev_out) const override;
    float scatteringAlbedo(ThreadContext& context, const Vec4f& pos,
                           const SpectralVector& wavelengths) const override;
    float scatteringCoefficient(ThreadContext& context, const Vec4f& pos,
                                float wavelength) const override;
    float maxExtinction(const Vec4f& origin, const Vec4f& dir,
                        const SpectralVector& wavelengths) const override;

    // The Rayleigh part of the scattering coefficient at the position, in [0, 1]; 1 above the
    // atmosphere.
    float rayleighShare(const Vec4f& pos, float wavelength) const;

    // Local quantities, per metre.
    float altitude(const Vec4f& pos) const;
    float scatteringAt(float h, float wavelength) const;
    float extinctionAt(float h, float wavelength) const;

    Vec3f centre;
    Vec4f centre_point;    // w = 1
    double turbidity;      // at least 1
    float haze_coeff;      // beta_M: (turbidity - 1) sigma_R(550 nm), at sea level, all wavelengths
    RegularTable rayleigh; // sigma_R(lambda) at sea level, 400-700 nm
    RegularTable air_density;         // relative to sea level, 0-80000 m
    RegularTable haze_density;        // exp(-h / 1200), 0-12000 m
    RegularTable ozone_density;       // molecules per cm^3, 60000 m down to 0 m
    RegularTable ozone_cross_section; // cm^2 per molecule, 300-800 nm

    // The air density of the US Standard Atmosphere 1976 at a geometric altitude (m) up to
    // 86 km, in kg/m^3.
    static double standardAtmosphereDensity(double altitude);

private:
    struct Densities
    {
        float air, haze;
    };
    Densities densities(float h) const;
    // The majorant of a ray (and whether it is fixed, for a ray heading towards the centre) over
    // the given Rayleigh coefficient and ozone bound.
    float initialMajorant(const Vec4f& o, const Vec4f& d, float sigma_r, float ozone_bound,
                          bool& fixed) const;
    // No extinction lies beyond x along d: x is above the atmosphere and moving away.
    bool leftAtmosphere(const Vec4f& x, const Vec4f& d) const;
};
