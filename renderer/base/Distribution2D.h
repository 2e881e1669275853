#pragma once

#include "graphics/Array2D.h"
#include "renderer/base/Distribution1D.h"

#include <vector>

class TaskManager;

// A piecewise-constant density over the unit square in proportion to an image: a marginal
// distribution over rows and one conditional distribution per row. Position (x, y) of a W x H
// image covers pixel (x W, y H). Negative, NaN and infinite pixels count as 0; an image without
// positive pixel has density 0 everywhere.
class Distribution2D
{
public:
    Distribution2D() = default;
    explicit Distribution2D(const Array2D<float>& image) { build(image); }

    void build(const Array2D<float>& image);
    // The same tables, the rows built on the task manager's workers.
    void build(const Array2D<float>& image, TaskManager& tasks);

    // Maps (u0, u1) to a position and its joint density per unit area. With density 0 (an image
    // without weight) the position is (u0, u1) clamped into [0, 1).
    inline void sample(float u0, float u1, float& x_out, float& y_out, float& density_out) const;
    inline float pdf(float x, float y) const;

    // The tables, for the GPU renderer's copy: over the rows, and along each row.
    const Distribution1D& getMarginal() const { return marginal; }
    const std::vector<Distribution1D>& getConditional() const { return conditional; }

private:
    Distribution1D marginal;
    std::vector<Distribution1D> conditional;
};

inline void Distribution2D::sample(float u0, float u1, float& x_out, float& y_out,
                                   float& density_out) const
{
    float density_y, v;
    const int row = marginal.sampleContinuousWithIndex(u1, u0, y_out, v, density_y);
    if (!(density_y > 0.0f))
    {
        const float below_one = 0x1.fffffep-1f;
        x_out = u0 >= 0.0f ? std::min(u0, below_one) : 0.0f;
        density_out = 0.0f;
        return;
    }
    float density_x;
    x_out = conditional[static_cast<size_t>(row)].sampleContinuous(v, density_x);
    density_out = density_x * density_y;
}

inline float Distribution2D::pdf(float x, float y) const
{
    const int32_t h = static_cast<int32_t>(conditional.size());
    if (h == 0)
        return 0.0f;
    const float density_y = marginal.density(y);
    const float t = y * static_cast<float>(h);
    const int32_t row =
        t >= 0.0f ? (t < static_cast<float>(h) ? static_cast<int32_t>(t) : h - 1) : 0;
    return conditional[static_cast<size_t>(std::min(row, h - 1))].density(x) * density_y;
}
