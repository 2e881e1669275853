#pragma once

#include "graphics/Array2D.h"

#include <cstdint>

// Bilinear lookup into a sampled function of two variables over [x0, x1] x [y0, y1]: lens tables
// and, over wavelength x angle, the tables of the specular materials. Immutable after
// construction, so any number of threads may read one table.
class InterpolatedTable2D
{
public:
    // Copies the table; it needs at least two samples each way, and x1 > x0, y1 > y0. Element
    // (i, j) of the table is the value at x0 + i (x1 - x0) / (width - 1), likewise along y.
    InterpolatedTable2D(const Array2D<float>& table, float x0, float x1, float y0, float y1);
    ~InterpolatedTable2D();
    InterpolatedTable2D(const InterpolatedTable2D&) = delete;
    InterpolatedTable2D& operator=(const InterpolatedTable2D&) = delete;

    // The coordinates are first clamped below at 0 (not at x0, y0). Under x0 or y0 the value is
    // extrapolated linearly from the first two samples; above x1 or y1 it is the edge value.
    inline float getValue(float x, float y) const;

    // Eight lookups at one y, for the eight wavelengths of a spectral sample. Nothing is clamped
    // at 0 here: under x0 or y0 the value extrapolates, above x1 or y1 it stays at the edge.
    void getValues(const float* xs, float* out, float y) const;

    // The shape the table was built with.
    uint64_t numX() const { return width; }
    uint64_t numY() const { return height; }
    float xStart() const { return x0; }
    float xEnd() const { return x1; }
    float yStart() const { return y0; }
    float yEnd() const { return y1; }

private:
    // trunc(u) clamped to [0, last]; a NaN counts as 0, and huge values never reach the
    // (undefined) float-to-int conversion of an out-of-range number.
    static int32_t cellIndex(float u, int32_t last)
    {
        const float positive = u > 0.0f ? u : 0.0f;
        return positive < static_cast<float>(last) ? static_cast<int32_t>(positive) : last;
    }

    float blend(int32_t i, int32_t j, int32_t i1, int32_t j1, float a, float b) const
    {
        const float* row = values + static_cast<uint64_t>(j) * width;
        const float* row1 = values + static_cast<uint64_t>(j1) * width;
        return (1 - a) * (1 - b) * row[i] + a * (1 - b) * row[i1] + (1 - a) * b * row1[i] +
               a * b * row1[i1];
    }

    float* values; // row-major, element (i, j) at j width + i; 64-byte aligned
    uint64_t count;
    uint64_t width, height;
    float x0, y0;           // coordinates of the first sample
    float x1, y1;           // and of the last
    float x_scale, y_scale; // cells per unit
    int32_t last_x_index, last_y_index;
    float x_step, y_step; // units per cell
};

inline float InterpolatedTable2D::getValue(float x, float y) const
{
    const float xc = x > 0.0f ? x : 0.0f;
    const float yc = y > 0.0f ? y : 0.0f;
    const float u = (xc - x0) * x_scale;
    const float v = (yc - y0) * y_scale;
    const int32_t i = cellIndex(u, last_x_index);
    const int32_t j = cellIndex(v, last_y_index);
    const int32_t i1 = i + 1 < last_x_index ? i + 1 : last_x_index;
    const int32_t j1 = j + 1 < last_y_index ? j + 1 : last_y_index;
    return blend(i, j, i1, j1, u - static_cast<float>(i), v - static_cast<float>(j));
}
