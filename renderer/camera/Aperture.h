#pragma once

#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "foundation/Vec2f.h"
#include "graphics/ImageMap.h"
#include "renderer/base/FastTrig.h"

#include <cmath>

#include <cstdint>
#include <string>

class Map2D;
class TaskManager;

// A point drawn on the aperture.
struct ApertureSample
{
    float u, v; // in the unit square over the lens, centre (0.5, 0.5)
    // The area of the region the points are drawn from, as a fraction of the unit square; the
    // camera scales it by the lens square's area.
    float area_fraction;
    float weight; // transmission at the point, 0 when blocked
};

// The shape of the thin lens's opening, optionally dimmed by an obstacle map. The lens opening
// is mapped onto the unit square, whose side is the lens diameter; (u, v) stands for the
// camera-space lens point ((u - 0.5) D, (v - 0.5) D) plus the lens shift. Images of the aperture
// have their first row at v = 1, and every lookup measures v upwards.
//
// Immutable after construction: samplePoint and the lookups are read by every render thread.
class Aperture : public RefCounted
{
public:
    Aperture() : shapeHash(0) {}
    ~Aperture() override {}

    // A new 2048 x 2048 one-channel map of the transmission over the unit square.
    virtual RefPtr<ImageMapFloat> makeApertureImage() const = 0;
    // The 256 x 256 one-channel transmission used for sample weights (0 x 0 when unused).
    virtual RefPtr<ImageMapFloat> getTransmissionMap() const = 0;
    // From two numbers in [0, 1).
    virtual ApertureSample samplePoint(const Vec2f& sample) const = 0;
    // True only for a circle without obstacle map.
    virtual bool isCircular() const = 0;

    // Set by the creator; the render driver compares them with the camera node.
    std::string obstacleMapPath; // empty when there is none
    uint64_t shapeHash;
};

// The concentric mapping of the unit square onto the disc of radius rho around (0.5, 0.5).
inline Vec2f concentricDiscPoint(const Vec2f& s, float rho);

// A round opening of the lens's full diameter.
class CircularAperture : public Aperture
{
public:
    // The obstacle map may be null; otherwise it is resampled to 256 x 256 on the task manager.
    CircularAperture(const RefPtr<Map2D>& obstacle_map, TaskManager& task_manager);

    RefPtr<ImageMapFloat> makeApertureImage() const override;
    RefPtr<ImageMapFloat> getTransmissionMap() const override { return transmission_map; }
    ApertureSample samplePoint(const Vec2f& sample) const override;
    bool isCircular() const override { return obstacle_map.isNull(); }

private:
    RefPtr<Map2D> obstacle_map;
    RefPtr<ImageMapFloat> transmission_map; // gamma 2.2, 0 x 0 without obstacle map
};

// A polygon of n curved blades: the intersection of N discs of radius R_c whose edges pass at
// the blade offset from the centre, one per blade (the last one repeated up to a multiple of 4).
// With a curvature radius at most the offset every disc coincides: a circle of that radius.
class GeneratedAperture : public Aperture
{
public:
    // The largest blade count accepted; more blades than this change nothing visible and would
    // only cost memory.
    static const int32_t kMaxBlades = 65536;

    // Throws Vestra::Exception "num_blades must be >= 3", "num_blades must be <= 65536",
    // "blade_offset must be > 0". Angles in radians.
    GeneratedAperture(int32_t num_blades, const RefPtr<Map2D>& obstacle_map,
                      TaskManager& task_manager, double blade_offset,
                      double blade_curvature_radius, double start_angle);
    ~GeneratedAperture() override;

    RefPtr<ImageMapFloat> makeApertureImage() const override;
    // A new map on every call.
    RefPtr<ImageMapFloat> getTransmissionMap() const override;
    ApertureSample samplePoint(const Vec2f& sample) const override;
    bool isCircular() const override { return false; }

    // Strictly closer than R_c to every centre.
    bool isInside(float u, float v) const;

    float getSamplingRadius() const { return sampling_radius; }
    float getCircleRadius() const { return circle_radius; }

private:
    float obstacleValue(float u, float v) const;
    // size x size: pixel (j, i) is the obstacle value at (j / size, 1 - i / size) when that point
    // is inside, else 0.
    RefPtr<ImageMapFloat> insideMap(uint32_t size) const;

    RefPtr<Map2D> obstacle_map;
    RefPtr<ImageMapFloat> transmission_map; // of the obstacle map; 0 x 0 without one
    float* centres;                         // 64-byte aligned: all x, then all y
    int32_t num_circles;                    // padded to a multiple of 4
    float circle_radius;                    // R_c
    float sampling_radius;                  // r_s
    float sampling_area;                    // pi r_s^2
};

// Any shape, from a square image file.
class ImageAperture : public Aperture
{
public:
    // Decodes base_dir joined with image_path. Throws Vestra::Exception with the decoder's
    // message, or "Aperture image width and height must be the same.".
    ImageAperture(const std::string& base_dir, const std::string& image_path,
                  const RefPtr<Map2D>& obstacle_map, TaskManager& task_manager);

    RefPtr<ImageMapFloat> makeApertureImage() const override;
    RefPtr<ImageMapFloat> getTransmissionMap() const override { return transmission_map; }
    ApertureSample samplePoint(const Vec2f& sample) const override;
    bool isCircular() const override { return false; }

    bool usesDisc() const { return use_disc; }
    float getDiscRadius() const { return disc_radius; }

private:
    RefPtr<ImageMapFloat> aperture_image; // channel 0 of the file, gamma removed
    RefPtr<Map2D> obstacle_map;
    RefPtr<ImageMapFloat> transmission_map; // 256 x 256
    bool use_disc;
    float disc_radius;
    float disc_area;
};

inline Vec2f concentricDiscPoint(const Vec2f& s, float rho)
{
    const float a = 2.f * s.x - 1.f;
    const float b = 2.f * s.y - 1.f;
    // phi = (pi/4)(b/a), or pi/2 - (pi/4)(a/b), whose cosine and sine are those of (pi/4)(a/b)
    // swapped: either way one angle within [-pi/4, pi/4].
    float sin_psi, cos_psi;
    if (std::fabs(a) > std::fabs(b))
    {
        fastSinCosQuarter(0.785398163f * (b / a), sin_psi, cos_psi);
        return Vec2f(0.5f + rho * a * cos_psi, 0.5f + rho * a * sin_psi);
    }
    if (b != 0.f)
    {
        fastSinCosQuarter(0.785398163f * (a / b), sin_psi, cos_psi);
        return Vec2f(0.5f + rho * b * sin_psi, 0.5f + rho * b * cos_psi);
    }
    return Vec2f(0.5f, 0.5f);
}
