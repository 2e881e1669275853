#pragma once

#include "renderer/media/PhaseFunction.h"
#include "renderer/media/RegularTable.h"
#include "renderer/base/SpectralVector.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "foundation/Vec4f.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct SampleSource;
class ThreadContext;

// A medium that refuses its construction arguments (a scene's parameters): the message names the
// medium.
class MediumExcep
{
public:
    explicit MediumExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// Index of refraction over wavelength (nm).
using IORTable = RegularTable;

// The participating medium inside a closed object or about the camera: where along a ray the
// next scattering event happens, how much light a segment lets through, how likely a scattered
// path is to go on, and the index of refraction that materials read when a ray crosses into it.
//
// Spectral quantities are 8 lanes, one per wavelength of the path; lane 7 is the hero lane, on
// which decisions that depend on wavelength are made. Distances are in scene units (metres),
// coefficients per scene unit, wavelengths in nm.
//
// Immutable after construction and shared read-only by all render threads; every operation is
// const and takes its random numbers only from the caller's sample source. Media are made and
// released only while a scene is built or torn down (the reference counts are not atomic).
class Medium : public RefCounted
{
public:
    // ior_table, when given, sets the index (its value at 550 nm replaces ior) and dispersion;
    // otherwise a non-zero Cauchy B coefficient (um^2) makes a 64-entry table over 399-701 nm of
    // ior + B / lambda^2 clamped to at least 1. Throws MediumExcep for a table of fewer than two
    // values or whose end is not above its start.
    Medium(const std::string& name, int32_t precedence, bool hero_lane,
           PhaseFunction* phase_function, bool fast_sss, float ior, float cauchy_b,
           const IORTable* ior_table = nullptr);
    ~Medium() override;

    Medium(const Medium&) = delete;
    Medium& operator=(const Medium&) = delete;

    // Samples the distance to the next real scattering event along the ray. A result >= max_dist
    // means no scattering before the segment's end, and weight_out is the weight
    // (transmittance over probability) of reaching it; otherwise the weight of scattering at the
    // returned distance. fwd_out is the density (scatter, per unit length) or probability (pass)
    // of what was sampled; rev_out is the same for the segment walked backwards, a density when
    // start_is_medium_event says the start is a scattering event in this medium.
    virtual float sampleScatterDistance(ThreadContext& context, const Vec4f& origin,
                                        const Vec4f& dir, const SpectralVector& wavelengths,
                                        SampleSource& samples, float max_dist,
                                        SpectralVector& weight_out, bool start_is_medium_event,
                                        float& fwd_out, float& rev_out) const = 0;

    // Transmittance of the segment of length dist, and the probabilities with which
    // sampleScatterDistance produces it walked forwards (ending at its end) and backwards: a
    // density where the flag of that end marks a scattering event, a pass probability otherwise.
    virtual void evaluateTransmittance(ThreadContext& context, const Vec4f& origin,
                                       const Vec4f& dir, const SpectralVector& wavelengths,
                                       bool single_wavelength, float dist, SampleSource& samples,
                                       SpectralVector& transmittance_out,
                                       bool start_is_medium_event, bool end_is_medium_event,
                                       float& fwd_out, float& rev_out) const = 0;

    // The Russian-roulette value after a scattering event here: paths go on with this
    // probability when it is below 0.99 (negative counts as 0), with probability 1 otherwise.
    virtual float scatteringAlbedo(ThreadContext& context, const Vec4f& pos,
                                   const SpectralVector& wavelengths) const = 0;

    // Scattering coefficient at a point for one wavelength (nm).
    virtual float scatteringCoefficient(ThreadContext& context, const Vec4f& pos,
                                        float wavelength) const;

    // An upper bound of the extinction coefficient along the ray.
    virtual float maxExtinction(const Vec4f& origin, const Vec4f& dir,
                                const SpectralVector& wavelengths) const;

    // The attenuation that replaces scattering inside a fast-SSS medium over a segment of length
    // dist. The base writes nothing.
    virtual void fastSSSTransmittance(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
                                      const SpectralVector& wavelengths, bool single_wavelength,
                                      float dist, SampleSource& samples, SpectralVector& out) const;

    // Emitted radiance per unit length at a point: no medium of this renderer emits.
    virtual void evaluateEmission(ThreadContext& context, const Vec4f& pos,
                                  const SpectralVector& wavelengths, SpectralVector& out) const;

    // The index of refraction at a wavelength (nm): the table's value, or ior without one.
    float iorAt(float wavelength) const
    {
        return ior_table.values.empty() ? ior : ior_table.lookup(wavelength);
    }

    float ior;                            // with a table, its value at 550 nm
    RefPtr<PhaseFunction> phase_function; // null: the medium does not scatter
    IORTable ior_table;                   // empty: a constant index
    std::string name;
    int32_t precedence; // higher wins in a MediumStack
    // The scattering coefficient varies with wavelength: distance sampling decides with lane 7
    // and the path builders keep only lane 7 of the path after it.
    bool hero_lane;
    bool dispersive; // the index varies with wavelength
    // The path builders may replace scattering inside by fastSSSTransmittance.
    bool fast_sss;
    // Set by the scene loader; -1 for media it did not make.
    int32_t mediumUID = -1;
};

// Vacuum: lets everything through and never scatters. The world keeps one, which the path
// builders recognise by identity.
class VoidMedium : public Medium
{
public:
    VoidMedium();

    // Never scatters: returns the largest finite float and writes no output.
    float sampleScatterDistance(ThreadContext& context, const Vec4f& origin, const Vec4f& dir,
                                const SpectralVector& wavelengths, SampleSource& samples,
                                float max_dist, SpectralVector& weight_out,
                                bool start_is_medium_event, float& fwd_out,
                                float& rev_out) const override;
    // Transmittance 1 in every lane, both probabilities 1.
    void evaluateTransmittance(ThreadContext& context, const Vec4f& origin, const Vec4f& dir,
                               const SpectralVector& wavelengths, bool single_wavelength,
                               float dist, SampleSource& samples, SpectralVector& transmittance_out,
                               bool start_is_medium_event, bool end_is_medium_event, float& fwd_out,
                               float& rev_out) const override;
    float scatteringAlbedo(ThreadContext& context, const Vec4f& pos,
                           const SpectralVector& wavelengths) const override;
};

// The media a path's current point is inside, ordered by precedence (non-decreasing from first
// to last; equal precedences in insertion order). The last entry governs the next segment. The
// entries do not own their media (the world and the scene loader do).
//
// A fixed array, so that paths can copy stacks without allocating.
class MediumStack
{
public:
    static constexpr size_t MAX_MEDIA = 64;

    MediumStack() : count(0) {}
    // Copies only the entries in use: a path copies its stack for every shadow ray, and the
    // whole array is half a kilobyte.
    MediumStack(const MediumStack& other) : count(other.count)
    {
        for (size_t i = 0; i < count; ++i)
            media[i] = other.media[i];
    }
    MediumStack& operator=(const MediumStack& other)
    {
        count = other.count;
        for (size_t i = 0; i < count; ++i)
            media[i] = other.media[i];
        return *this;
    }

    // Inserts before the first entry of strictly greater precedence (after all equal ones).
    // Returns false, leaving the stack unchanged, when it already holds MAX_MEDIA media (or for
    // a null medium, which is no medium to be inside).
    bool insert(const Medium* medium);
    // Removes the first entry that is this very medium; false (stack unchanged) when absent.
    bool remove(const Medium* medium);
    // Number of entries of exactly this precedence.
    size_t countWithPrecedence(int32_t precedence) const;

    // Whether crossing the surface of medium m changes the path's medium: always for a null m
    // and for an empty stack; otherwise when m's precedence is above the current medium's, never
    // when below; at equal precedence, never when entering, and when leaving only if m's
    // precedence is held by one entry alone.
    bool crossingCounts(const Medium* m, bool entering) const;
    // Inserts (entering) or removes (leaving) m; nothing for a null m. False when the path must
    // be given up: a 65th medium to enter, or a medium to leave that is not in the stack.
    bool applyCrossing(bool entering, const Medium* m);
    // The medium on the far side of a crossing: entering, the current one; leaving, the one just
    // below it (null when the stack holds fewer than two).
    const Medium* mediumBeyond(bool entering) const
    {
        if (entering)
            return top();
        return count >= 2 ? media[count - 2] : nullptr;
    }

    // The current medium; null for an empty stack.
    const Medium* top() const { return count > 0 ? media[count - 1] : nullptr; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const Medium* operator[](size_t i) const { return media[i]; }
    void clear() { count = 0; }

private:
    const Medium* media[MAX_MEDIA];
    size_t count;
};
