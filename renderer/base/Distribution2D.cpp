/*
 * Builds the row marginal and the per-row conditionals of an image density. Both builds sum each
 * row's usable weights, make one conditional per row and feed the sums to the marginal. In the
 * task version, the tasks share one RowTables record and each writes just its own range of rows.
 */
#include "renderer/base/Distribution2D.h"

#include "foundation/Task.h"
#include "foundation/TaskManager.h"

#include <atomic>
#include <new>

namespace
{
// The same weights the conditional counts, so that a row the marginal can pick always has a
// conditional with weight.
float rowSum(const float* row, size_t w)
{
    float s = 0.0f;
    for (size_t x = 0; x < w; ++x)
        s += Distribution1D::usableWeight(row[x]);
    return s;
}

struct RowTables
{
    const Array2D<float>* image;
    std::vector<float>* row_sums;
    std::vector<Distribution1D>* conditional;
    std::atomic<bool> out_of_memory;
};

class BuildRowsTask : public Vestra::Task
{
public:
    BuildRowsTask(RowTables& tables_, size_t begin_, size_t end_)
        : tables(&tables_), begin(begin_), end(end_)
    {
    }
    void run(size_t) override
    {
        const size_t w = tables->image->width();
        try
        {
            for (size_t y = begin; y < end; ++y)
            {
                const float* row = tables->image->getData() + y * w;
                (*tables->row_sums)[y] = rowSum(row, w);
                (*tables->conditional)[y].build(row, w);
            }
        }
        catch (const std::bad_alloc&)
        {
            // The exception ends as a flag here, with the rest of this range unbuilt; the build
            // throws again after the tasks.
            tables->out_of_memory = true;
        }
    }

private:
    RowTables* tables;
    size_t begin, end;
};
} // namespace

void Distribution2D::build(const Array2D<float>& image)
{
    const size_t w = image.width(), h = image.height();
    std::vector<float> row_sums(h, 0.0f);
    for (size_t y = 0; y < h; ++y)
        row_sums[y] = rowSum(image.getData() + y * w, w);
    // Row sums 1 and 3 give masses 0.25 and 0.75, so the second row's density is 2 * 0.75 = 1.5.
    marginal.build(row_sums);
    conditional.resize(h);
    for (size_t y = 0; y < h; ++y)
        conditional[y].build(image.getData() + y * w, w);
}

void Distribution2D::build(const Array2D<float>& image, TaskManager& tasks)
{
    const size_t h = image.height();
    std::vector<float> row_sums(h, 0.0f);
    // Sized before the tasks start, since they index into it.
    conditional.resize(h);
    RowTables tables{&image, &row_sums, &conditional, {false}};
    tasks.runParallelForTasks<BuildRowsTask>(tables, 0, h);
    if (tables.out_of_memory)
        throw std::bad_alloc();
    // Reads the sums of all rows, so it must follow the tasks.
    marginal.build(row_sums);
}
