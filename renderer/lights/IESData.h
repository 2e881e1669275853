#pragma once

#include "foundation/Vec4f.h"
#include "graphics/Array2D.h"
#include "renderer/base/Distribution2D.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The failure to read one photometric profile.
class IESDatumExcep
{
public:
    explicit IESDatumExcep(std::string message) : message_(std::move(message)) {}
    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// The angular distribution of a luminaire's light from an IESNA LM-63 file (photometric type
// C). In the profile's frame theta is the vertical angle (0 along +z) and phi the horizontal
// angle about z, from +x towards +y: direction (cos phi sin theta, sin phi sin theta,
// cos theta).
//
// The candela values are normalised so that their integral over the sphere is 2 pi (they
// average 1 over a hemisphere); the luminous flux says how much light that is. The profile
// gives light up to its last vertical angle and none beyond it, and samples exactly that
// range. Immutable once read; read by all render threads at once.
class IESData
{
public:
    // Reads the file at path. Throws IESDatumExcep.
    explicit IESData(const std::string& path);
    // Reads a profile held in memory. Throws IESDatumExcep.
    IESData(const char* text, size_t size);

    // The normalised intensity at polar angle theta and azimuth phi, in radians.
    inline float getValue(float theta, float phi) const;

    // Draws a direction by the profile's intensity from two numbers in [0, 1), with its
    // density per steradian (0 when the draw failed) and its intensity.
    Vec4f sampleDirection(float u1, float u2, float& density_out, float& intensity_out) const;
    // The intensity towards a unit direction, with the density per steradian of
    // sampleDirection producing it.
    float getIntensity(const Vec4f& dir, float& density_out) const;

    float getLuminousFlux() const { return static_cast<float>(luminous_flux); }

    // Whether the angles are evenly spaced from 0, as a regular grid can hold them.
    bool horizontalAnglesUniform() const;
    bool verticalAnglesUniform(float& last_vertical_angle_out) const;

    const std::vector<float>& getHorizontalAngles() const { return horizontal_angles; }
    const std::vector<float>& getVerticalAngles() const { return vertical_angles; }
    // Column h, row v: horizontal angle h, vertical angle v.
    const Array2D<float>& getCandelaValues() const { return candela_values; }
    // The polar angle, in radians, up to which the profile gives light and is sampled.
    float getMaxTheta() const { return max_theta; }

    static const int kGuideSize = 128;

private:
    void read(const char* text, size_t size);
    // Two neighbouring angle indices and the position t in [0, 1] between them.
    struct Interval
    {
        size_t lo, hi;
        float t;
    };
    // Where an angle (radians) falls among the vertical or horizontal angles, after folding
    // by the file's symmetry; false where the profile gives no light.
    inline bool verticalPosition(float theta, Interval& out) const;
    inline bool horizontalPosition(float phi, Interval& out) const;
    inline float interpolate(const Interval& vertical, const Interval& horizontal) const;

    Array2D<float> candela_values;
    std::vector<float> horizontal_angles; // degrees
    std::vector<float> vertical_angles;   // degrees, the first 0
    int32_t vertical_guide[kGuideSize];
    float guide_scale; // kGuideSize / last vertical angle
    // Entry k: the first horizontal angle index from 1 whose angle exceeds the k-th of
    // kGuideSize equal steps from the first angle to the last.
    int32_t horizontal_guide[kGuideSize];
    float horizontal_guide_scale;
    float max_theta; // the last vertical angle in radians, at most pi
    // The sampling density over kImportanceSize x kImportanceSize cells of (phi, theta).
    static const int kImportanceSize = 64;
    Distribution2D distribution;
    // distribution's density in each cell, row (theta) by row: one read where the distribution
    // reads two tables through three pointers.
    std::vector<float> cell_density;
    double luminous_flux;
};

inline bool IESData::verticalPosition(float theta, Interval& out) const
{
    const float theta_d = theta * 57.295776f;
    if (!(theta_d >= 0.0f))
        return false;
    const float* v = vertical_angles.data();
    const size_t nv = vertical_angles.size();
    const float g = theta_d * guide_scale;
    size_t k = static_cast<size_t>(
        vertical_guide[g < kGuideSize - 1 ? static_cast<int>(g) : kGuideSize - 1]);
    // The guide's entry lies below nv. Its cells are mostly finer than the angles' spacing, so
    // the first step goes either way at random: taken without a branch, the loop after it is
    // rarely entered.
    k += static_cast<size_t>(theta_d >= v[k]);
    while (k < nv && !(theta_d < v[k]))
        ++k;
    // Rounding of the guide index can start the walk one interval late.
    while (k > 1 && v[k - 1] > theta_d)
        --k;
    if (k == nv)
    {
        // The last vertical angle itself still belongs to the profile; beyond it is dark.
        if (theta_d > v[nv - 1])
            return false;
        out.lo = nv > 1 ? nv - 2 : 0;
        out.hi = nv - 1;
        out.t = nv > 1 ? 1.0f : 0.0f;
        return true;
    }
    out.lo = k - 1;
    out.hi = k;
    out.t = (theta_d - v[k - 1]) / (v[k] - v[k - 1]);
    return true;
}

inline bool IESData::horizontalPosition(float phi, Interval& out) const
{
    const size_t nh = horizontal_angles.size();
    if (nh == 1)
    {
        out.lo = out.hi = 0;
        out.t = 0.0f;
        return true;
    }
    float phi_d = phi * 57.295776f;
    const float* h = horizontal_angles.data();
    const float h_last = h[nh - 1];
    // Files covering a half or a quarter of the circle are mirrored onto the rest.
    // Folded as minima, without a branch on the angle: 360 - phi_d is the smaller of the two
    // exactly where phi_d >= 180 (and equal at 180), and so for 180 - phi_d about 90.
    if (h_last == 180.0f)
        phi_d = std::min(phi_d, 360.0f - phi_d);
    else if (h_last == 90.0f)
    {
        phi_d = std::min(phi_d, 360.0f - phi_d);
        phi_d = std::min(phi_d, 180.0f - phi_d);
    }
    if (!(phi_d >= h[0] && phi_d <= h_last))
        return false;
    // The first angle above phi_d, from the guide's start; the last angle itself belongs to the
    // last interval.
    const float g = (phi_d - h[0]) * horizontal_guide_scale;
    size_t lo = static_cast<size_t>(
        horizontal_guide[g < kGuideSize - 1 ? static_cast<int>(g) : kGuideSize - 1]);
    // As for the vertical angles: the first step without a branch.
    lo += static_cast<size_t>(lo < nh - 1 && phi_d >= h[lo]);
    while (lo < nh - 1 && !(phi_d < h[lo]))
        ++lo;
    while (lo > 1 && h[lo - 1] > phi_d)
        --lo;
    out.lo = lo - 1;
    out.hi = lo;
    out.t = std::min(1.0f, (phi_d - h[lo - 1]) / (h[lo] - h[lo - 1]));
    return true;
}

inline float IESData::interpolate(const Interval& vertical, const Interval& horizontal) const
{
    const float a0 = candela_values.elem(horizontal.lo, vertical.lo);
    const float a1 = candela_values.elem(horizontal.lo, vertical.hi);
    const float b0 = candela_values.elem(horizontal.hi, vertical.lo);
    const float b1 = candela_values.elem(horizontal.hi, vertical.hi);
    const float a = a0 + (a1 - a0) * vertical.t, b = b0 + (b1 - b0) * vertical.t;
    return a + (b - a) * horizontal.t;
}

inline float IESData::getValue(float theta, float phi) const
{
    Interval vertical, horizontal;
    if (!verticalPosition(theta, vertical) || !horizontalPosition(phi, horizontal))
        return 0.0f;
    return interpolate(vertical, horizontal);
}
