#pragma once

#include "renderer/textures/MatParameter.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "foundation/Vec4f.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// The first frame of a voxel data file: a grid of floats, voxel (x, y, z) at normalised grid
// coordinates (x / res_x, y / res_y, z / res_z), the lower corner of its cell.
class VolumeDataSet : public RefCounted
{
public:
    // Reads the file and prints its summary to the console. Throws Vestra::Exception naming the
    // file when it cannot be opened, is shorter than its header and first frame, or gives a
    // resolution that is not positive or a grid too large to address; nothing is allocated for
    // a file that fails these checks.
    explicit VolumeDataSet(const std::string& path);
    ~VolumeDataSet() override {}

    // Trilinear value at normalised grid coordinates; 0 outside the grid, answered before any
    // memory is read.
    float lookup(const Vec4f& q) const
    {
        const float cx = (float)res_x * q[0];
        const float cy = (float)res_y * q[1];
        const float cz = (float)res_z * q[2];
        // Written so that a NaN coordinate also answers 0.
        if (!(cx >= 0.f && cx < (float)res_x && cy >= 0.f && cy < (float)res_y && cz >= 0.f &&
              cz < (float)res_z))
            return 0.f;
        const int ix = (int)cx, iy = (int)cy, iz = (int)cz;
        const int ix1 = ix + 1 < res_x ? ix + 1 : res_x - 1;
        const int iy1 = iy + 1 < res_y ? iy + 1 : res_y - 1;
        const int iz1 = iz + 1 < res_z ? iz + 1 : res_z - 1;
        const float fx = cx - (float)ix, fy = cy - (float)iy, fz = cz - (float)iz;

        const size_t sx = (size_t)res_x, sxy = (size_t)res_x * (size_t)res_y;
        const float* d = data.data();
        const size_t z0 = (size_t)iz * sxy, z1 = (size_t)iz1 * sxy;
        const size_t y0 = (size_t)iy * sx, y1 = (size_t)iy1 * sx;
        const auto lerp = [](float a, float b, float t) { return (1.f - t) * a + t * b; };
        const float v00 = lerp(d[z0 + y0 + ix], d[z0 + y0 + ix1], fx);
        const float v10 = lerp(d[z0 + y1 + ix], d[z0 + y1 + ix1], fx);
        const float v01 = lerp(d[z1 + y0 + ix], d[z1 + y0 + ix1], fx);
        const float v11 = lerp(d[z1 + y1 + ix], d[z1 + y1 + ix1], fx);
        return lerp(lerp(v00, v10, fy), lerp(v01, v11, fy), fz);
    }

    // The largest voxel value in a box of normalised grid coordinates, at least 0.
    float maxInBox(const Vec4f& lo, const Vec4f& hi) const;

    int32_t res_x, res_y, res_z;
    std::vector<float> data; // x fastest, then y, then z
};

// A medium coefficient from a voxel file: 200 voxels span one unit of length on every axis,
// the values are scaled by 50, and all 8 wavelengths get the same value.
class VoxelVolumeParameter final : public VolumeParameter
{
public:
    VoxelVolumeParameter(const std::string& path, bool wavelength_dependent);

    void evaluate(ThreadContext& thread_context, const Vec4f& pos,
                  const SpectralVector& wavelengths, SpectralVector& out) const override
    {
        (void)thread_context;
        (void)wavelengths;
        const VolumeDataSet& set = *data_set;
        const Vec4f q(pos[0] * 200.f / (float)set.res_x, pos[1] * 200.f / (float)set.res_y,
                      pos[2] * 200.f / (float)set.res_z, 0.f);
        out = SpectralVector(50.f * set.lookup(q));
    }
    // In normalised grid coordinates and unscaled voxel values, unlike evaluate.
    float maxValue(ThreadContext& thread_context, const Vec4f& box_min,
                   const Vec4f& box_max) const override
    {
        (void)thread_context;
        return data_set->maxInBox(box_min, box_max);
    }
    bool isNearlyGrey() const override { return !wavelength_dependent; }
    bool isUniform() const override { return !wavelength_dependent; }
    bool isConstant() const override { return false; }

    RefPtr<VolumeDataSet> data_set;
    bool wavelength_dependent;
};
