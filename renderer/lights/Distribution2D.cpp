#include "renderer/lights/Distribution2D.h"

void Distribution2D::build(const Array2D<float>& image)
{
    const size_t w = image.width(), h = image.height();
    std::vector<float> row_sums(h, 0.0f);
    for (size_t y = 0; y < h; ++y)
    {
        // The same weights the conditional counts, so that a row the marginal can pick always
        // has a conditional with weight.
        float s = 0.0f;
        const float* row = image.getData() + y * w;
        for (size_t x = 0; x < w; ++x)
            s += Distribution1D::usableWeight(row[x]);
        row_sums[y] = s;
    }
    marginal.build(row_sums);
    conditional.resize(h);
    for (size_t y = 0; y < h; ++y)
        conditional[y].build(image.getData() + y * w, w);
}
