/*
 * Keeps its own 64-byte aligned copy of a 2D float table and interpolates it for eight x values
 * sharing one y. The constructor precomputes the scales and steps that lookups use to turn
 * coordinates into a cell and a fraction.
 */
#include "graphics/InterpolatedTable2D.h"

#include "foundation/AlignedAlloc.h"

#include <cstring>

// Five columns over x from 0 to 2 give x_scale 2 and x_step 0.5.
InterpolatedTable2D::InterpolatedTable2D(const Array2D<float>& table, float x0_, float x1_,
                                         float y0_, float y1_)
    : values(nullptr), count(table.numElements()), width(table.width()), height(table.height()),
      x0(x0_), y0(y0_), x1(x1_), y1(y1_), x_scale(static_cast<float>(width - 1) / (x1_ - x0_)),
      y_scale(static_cast<float>(height - 1) / (y1_ - y0_)),
      last_x_index(static_cast<int32_t>(width - 1)), last_y_index(static_cast<int32_t>(height - 1)),
      x_step((x1_ - x0_) / static_cast<float>(width - 1)),
      y_step((y1_ - y0_) / static_cast<float>(height - 1))
{
    values = static_cast<float*>(alignedMalloc(count * sizeof(float), 64));
    if (count > 0)
        std::memcpy(values, table.getData(), count * sizeof(float));
}

InterpolatedTable2D::~InterpolatedTable2D()
{
    alignedFree(values);
}

// xs and out must each hold eight floats.
void InterpolatedTable2D::getValues(const float* xs, float* out, float y) const
{
    const int32_t j = cellIndex((y - y0) * y_scale, last_y_index);
    // On the last row j1 stays equal to j, so it never steps past the table.
    const int32_t j1 = j + 1 < last_y_index ? j + 1 : last_y_index;
    // With y0 = 0, y_step = 0.5 and j = 1, y = 0.8 gives b = 0.6.
    const float b = (y - (static_cast<float>(j) * y_step + y0)) * y_scale;
    for (int k = 0; k < 8; ++k)
    {
        const float x = xs[k];
        const int32_t i = cellIndex((x - x0) * x_scale, last_x_index);
        const int32_t i1 = i + 1 < last_x_index ? i + 1 : last_x_index;
        const float a = (x - (static_cast<float>(i) * x_step + x0)) * x_scale;
        out[k] = blend(i, j, i1, j1, a, b);
    }
}
