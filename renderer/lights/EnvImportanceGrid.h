#pragma once

#include "foundation/Task.h"
#include "foundation/Vec4f.h"
#include "graphics/Array2D.h"
#include "renderer/base/Distribution2D.h"
#include "renderer/base/Distribution1D.h"

#include <smmintrin.h>

struct SampleSource;
class TaskManager;

// Importance sampling of the sphere of directions from a latitude-longitude image: 8 rows of
// polar angle by 16 columns of azimuth, each cell with its own distribution over its tile.
// Given the receiving surface's normal, cells are also weighted by an approximate cosine.
//
// Directions are (cos phi sin theta, sin phi sin theta, cos theta). Image column x of a W-wide
// image lies at phi = 2 pi (1 - x / W), row y of an H-high image at theta = pi y / H (row 0
// is +z). Densities are per unit solid angle. Built once, then read by any number of threads.
class EnvImportanceGrid
{
public:
    static const int kRows = 8;
    static const int kColumns = 16;
    static const int kCells = kRows * kColumns;

    EnvImportanceGrid();

    // Builds the cell tables on the task manager's workers. The image must be a positive
    // multiple of 16 pixels wide and of 8 high (Vestra::Exception otherwise).
    void build(TaskManager& tasks, const Array2D<float>& importance);

    // The density of sampling the direction at (phi, theta) with the given normal (null for
    // none), and, in pdf_without_normal_out, without one. Both are 0 outside the grid (theta
    // at or beyond pi, or at the pole theta = 0).
    float pdf(float phi, float theta, const Vec4f* normal, bool two_sided,
              float& pdf_without_normal_out) const;

    // Draws a direction, with its texture coordinates (f, g) in [0, 1)^2 and both densities.
    // A normal-weighted draw fails when no cell with weight faces the normal: it then returns
    // the normal with coordinates (0, 0) and both densities 0.
    Vec4f sample(SampleSource& samples, const Vec4f* normal, bool two_sided, float& f_out,
                 float& g_out, float& pdf_with_normal_out, float& pdf_without_normal_out) const;

    const Vec4f& cellDirection(int cell) const { return cell_direction[cell]; }
    float cellWeight(int cell) const { return cell_weight[cell]; }
    const Distribution1D& cellSelection() const { return cell_selection; }

private:
    // The 128 normal-weighted selection weights in cell order; returns their sum.
    float selectionWeights(const Vec4f& normal, bool two_sided, float* weights_out,
                           float* block_sums_out) const;

    Vec4f cell_direction[kCells];
    float cell_weight[kCells];
    // Group g holds cells g, g + 32, g + 64 and g + 96 lane by lane, so that each lane
    // accumulates one contiguous block of 32 cells.
    struct Group
    {
        __m128 x, y, z, weight;
    };
    Group groups[kCells / 4];
    Distribution2D cell_distribution[kCells];
    Distribution1D cell_selection;
};

// Builds the tile of one cell: each tile texel is the largest of the 2 x 2 image texels from
// its own position, wrapping the last column to the first and the bottom row to the top, so
// that a bright texel on a tile border weights both tiles it touches.
class CreateProbDensities : public Vestra::Task
{
public:
    CreateProbDensities(const Array2D<float>& image, size_t x0, size_t y0, size_t columns,
                        size_t rows);
    void run(size_t thread_index) override;

    const Array2D<float>* image; // not owned
    size_t width, height;
    size_t x0, y0;
    size_t columns, rows;
    Array2D<float> tile;
    float total;
    // The cell's distribution over the tile, built on the worker too.
    Distribution2D distribution;
};
