/*
 * Turns an importance image into a two-stage sampler of directions: a draw picks one of 128 cells,
 * then a point inside it, and the density is the product of both choices. build runs one task per
 * cell on the workers, waits for them, then moves their distributions and weights into the grid
 * and derives the selection tables from these. sample and pdf have to agree, so both take the
 * normal-weighted cell weights from selectionWeights, the unweighted ones from cell_selection and
 * the same conversion to solid angle. Neither changes the tables, but build must have finished
 * before they are called.
 */
#include "renderer/lights/EnvImportanceGrid.h"

#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/RefPtr.h"
#include "foundation/TaskManager.h"
#include "renderer/base/SampleSource.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
const float kPi = 3.14159265f;
const float kTwoPi = 6.28318531f;
// The largest float below 1, about 0.99999994: the cap for values that must stay in [0, 1).
const float kBelowOne = 0x1.fffffep-1f;
// A cell covers 2 pi^2 / 128 in (phi, theta); its density per solid angle divides by sin theta.
const float kCellDensityScale = 128.0f / 19.73921f;
// The cosine bias that keeps cells straddling the horizon selectable.
const float kCosineBias = 0.277f;

inline float clampUnit(float u)
{
    // A NaN fails the comparison and becomes 0, as a negative number does. A u of 1 is lowered
    // because it would put the target in sample at the full weight sum, which no running sum
    // exceeds.
    return u >= 0.0f ? std::min(u, kBelowOne) : 0.0f;
}
} // namespace

// Keeps only a pointer to the image, which therefore has to outlive the task. columns and rows are
// the cell counts of the whole grid; x0 and y0 are the texel where this cell's tile begins.
CreateProbDensities::CreateProbDensities(const Array2D<float>& image_, size_t x0_, size_t y0_,
                                         size_t columns_, size_t rows_)
    : image(&image_), width(image_.width()), height(image_.height()), x0(x0_), y0(y0_),
      columns(columns_), rows(rows_), total(0.0f)
{
}

// Tasks share the image for reading and write only their own members, so they need no locking
// among themselves.
void CreateProbDensities::run(size_t)
{
    // A 512 x 256 image over 16 x 8 cells gives tiles of 32 x 32 texels.
    const size_t tw = width / columns, th = height / rows;
    tile.resize(tw, th);
    total = 0.0f;
    for (size_t i = 0; i < th; ++i)
    {
        const size_t y = y0 + i;
        const size_t y1 = y + 1 < height ? y + 1 : 0;
        const float* r0 = image->getData() + y * width;
        const float* r1 = image->getData() + y1 * width;
        float* out = tile.getData() + i * tw;
        for (size_t k = 0; k < tw; ++k)
        {
            const size_t x = x0 + k;
            const size_t x1 = x + 1 < width ? x + 1 : 0;
            // Bad texels count as 0 here as they do in the distributions.
            const float v = std::max(
                std::max(Distribution1D::usableWeight(r0[x]), Distribution1D::usableWeight(r0[x1])),
                std::max(Distribution1D::usableWeight(r1[x]),
                         Distribution1D::usableWeight(r1[x1])));
            out[k] = v;
            // The sum of the maxima becomes the cell's selection weight. A tile of zeros gets
            // weight 0, and a normal-weighted draw then never picks that cell.
            total += v;
        }
    }
    distribution.build(tile);
}

EnvImportanceGrid::EnvImportanceGrid()
{
    for (int c = 0; c < kCells; ++c)
    {
        cell_direction[c] = Vec4f(0.0f, 0.0f, 1.0f, 0.0f);
        cell_weight[c] = 0.0f;
    }
    for (Group& g : groups)
        g.x = g.y = g.z = g.weight = _mm_setzero_ps();
}

void EnvImportanceGrid::build(TaskManager& tasks, const Array2D<float>& importance)
{
    const size_t w = importance.width(), h = importance.height();
    // Without a remainder the tiles cover the image exactly. A width of 100 would give tiles 6
    // texels wide and leave the last 4 columns in no tile.
    if (w == 0 || h == 0 || w % kColumns != 0 || h % kRows != 0)
        throw Vestra::Exception("The environment importance image is " + std::to_string(w) + " x " +
                                std::to_string(h) +
                                " pixels; it must be a positive multiple of 16 wide and of 8 high");
    const size_t tw = w / kColumns, th = h / kRows;

    // These references keep the tasks alive, with the results stored in them, until the loop after
    // the wait has taken the results over.
    std::vector<RefPtr<CreateProbDensities>> cell_tasks;
    cell_tasks.reserve(kCells);
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column)
        {
            cell_tasks.push_back(
                new CreateProbDensities(importance, column * tw, row * th, kColumns, kRows));
            tasks.addTask(RefPtr<Vestra::Task>(cell_tasks.back()));
        }
    // The results are read next and the tasks point into the caller's image, so build may neither
    // go on nor return before they have finished.
    tasks.waitForTasksToComplete();

    for (int c = 0; c < kCells; ++c)
    {
        CreateProbDensities& t = *cell_tasks[static_cast<size_t>(c)].getPointer();
        // Swapped instead of copied, as the task is no longer needed afterwards. Tasks were added
        // row by row, so task c belongs to cell c.
        std::swap(cell_distribution[c], t.distribution);
        const int row = c / kColumns, column = c % kColumns;
        // The centre of the cell stands for all of it in the cosine weighting. Cell 0 has theta =
        // pi / 16 = 0.196 and phi = 2 pi * 31 / 32 = 6.087.
        const float theta = (static_cast<float>(row) + 0.5f) * kPi / kRows;
        const float phi = kTwoPi * (1.0f - (static_cast<float>(column) + 0.5f) / kColumns);
        cell_direction[c] = Vec4f(std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta),
                                  std::cos(theta), 0.0f);
        cell_weight[c] = t.total;
    }
    for (int g = 0; g < kCells / 4; ++g)
    {
        float x[4], y[4], z[4], wt[4];
        for (int l = 0; l < 4; ++l)
        {
            const int c = g + 32 * l;
            x[l] = cell_direction[c][0];
            y[l] = cell_direction[c][1];
            z[l] = cell_direction[c][2];
            wt[l] = cell_weight[c];
        }
        groups[g].x = _mm_loadu_ps(x);
        groups[g].y = _mm_loadu_ps(y);
        groups[g].z = _mm_loadu_ps(z);
        groups[g].weight = _mm_loadu_ps(wt);
    }
    // Built from the plain weights, without a cosine: this is the cell choice when there is no
    // normal.
    cell_selection.build(cell_weight, kCells);
    consolePrint("done");
}

float EnvImportanceGrid::selectionWeights(const Vec4f& normal, bool two_sided, float* weights_out,
                                          float* block_sums_out) const
{
    const __m128 nx = _mm_set1_ps(normal[0]), ny = _mm_set1_ps(normal[1]),
                 nz = _mm_set1_ps(normal[2]);
    const __m128 bias = _mm_set1_ps(kCosineBias);
    const __m128 zero = _mm_setzero_ps();
    // Clearing the sign bit gives |d|; a mask of all ones leaves d as it is, so the loop needs no
    // branch.
    const __m128 abs_mask = two_sided ? _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))
                                      : _mm_castsi128_ps(_mm_set1_epi32(-1));
    __m128 sums = zero;
    alignas(16) float lanes[4];
    for (int g = 0; g < kCells / 4; ++g)
    {
        const Group& gr = groups[g];
        __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, gr.x), _mm_mul_ps(ny, gr.y)),
                              _mm_mul_ps(nz, gr.z));
        d = _mm_and_ps(d, abs_mask);
        // The operand order matters: _mm_max_ps returns its second operand when the first is NaN,
        // so a NaN normal ends in weight 0 and not in a NaN total.
        const __m128 wv = _mm_mul_ps(_mm_max_ps(_mm_add_ps(d, bias), zero), gr.weight);
        sums = _mm_add_ps(sums, wv);
        _mm_store_ps(lanes, wv);
        for (int l = 0; l < 4; ++l)
            weights_out[g + 32 * l] = lanes[l];
    }
    _mm_storeu_ps(block_sums_out, sums);
    return (block_sums_out[0] + block_sums_out[1]) + (block_sums_out[2] + block_sums_out[3]);
}

// Finds the cell that sample would have drawn the direction from. For phi = 1.6 and theta = 1.0, s
// = 11.93 and r = 2.55, so the cell is 16 * 2 + 11 = 43 and the position inside it is (0.93,
// 0.55).
float EnvImportanceGrid::pdf(float phi, float theta, const Vec4f* normal, bool two_sided,
                             float& pdf_without_normal_out) const
{
    pdf_without_normal_out = 0.0f;
    const float r = theta * (kRows / kPi);
    // Written as a negation so that a NaN angle is rejected too; the same holds for the tests
    // below.
    if (!(r >= 0.0f && r < static_cast<float>(kRows)))
        return 0.0f;
    if (phi < 0.0f)
        phi += kTwoPi;
    float s = kColumns * (1.0f - phi / kTwoPi);
    // phi = 0 is the same azimuth as 2 pi: the start of column 0.
    if (s >= static_cast<float>(kColumns))
        s -= static_cast<float>(kColumns);
    if (!(s >= 0.0f && s < static_cast<float>(kColumns)))
        return 0.0f;
    const float sin_theta = std::sin(theta);
    if (!(sin_theta > 0.0f))
        return 0.0f;
    const int row = std::min(static_cast<int>(r), kRows - 1);
    const int column = std::min(static_cast<int>(s), kColumns - 1);
    const int cell = kColumns * row + column;

    const float q =
        cell_distribution[cell].pdf(s - static_cast<float>(column), r - static_cast<float>(row)) *
        kCellDensityScale / sin_theta;
    // A built table has 129 entries, one more than there are cells. Before that the probability is
    // 0 and nothing is read past the end.
    const float p_free = cell_selection.cdf.size() > static_cast<size_t>(kCells)
                             ? cell_selection.cdf[cell + 1] - cell_selection.cdf[cell]
                             : 0.0f;
    pdf_without_normal_out = p_free * q;
    if (!normal)
        return pdf_without_normal_out;

    alignas(16) float weights[kCells];
    float blocks[4];
    const float w_total = selectionWeights(*normal, two_sided, weights, blocks);
    // sample fails for such a normal, so the density is 0. The density without a normal is already
    // stored and stays valid.
    if (!(w_total > 0.0f))
        return 0.0f;
    return weights[cell] / w_total * q;
}

Vec4f EnvImportanceGrid::sample(SampleSource& samples, const Vec4f* normal, bool two_sided,
                                float& f_out, float& g_out, float& pdf_with_normal_out,
                                float& pdf_without_normal_out) const
{
    // The first number picks the cell, the next two the point inside it; a failed draw uses up
    // only the first.
    const float u = clampUnit(samples.next1D());
    if (cell_selection.n != kCells)
    {
        // Never built: nothing to sample.
        f_out = g_out = 0.0f;
        pdf_with_normal_out = pdf_without_normal_out = 0.0f;
        return normal ? *normal : Vec4f(0.0f, 0.0f, 1.0f, 0.0f);
    }
    int cell;
    float p_normal, p_free;
    if (normal)
    {
        alignas(16) float weights[kCells];
        float blocks[4];
        const float w_total = selectionWeights(*normal, two_sided, weights, blocks);
        if (!(w_total > 0.0f))
        {
            f_out = g_out = 0.0f;
            pdf_with_normal_out = pdf_without_normal_out = 0.0f;
            return *normal;
        }
        // The first cell, in cell order, whose running sum exceeds u W_total: first the block
        // of 32, then the cell within it.
        const float target = u * w_total;
        float acc = 0.0f;
        int block = 0;
        // With block sums 1, 2, 3, 2 and u = 0.5 the target is 4: blocks 0 and 1 are passed, acc
        // is 3, and the search goes on at cell 64. Stopping at block 3 keeps the index in range
        // when rounding puts the target at the top.
        while (block < 3 && !(target < acc + blocks[block]))
            acc += blocks[block++];
        cell = -1;
        for (int c = 32 * block; c < 32 * block + 32; ++c)
        {
            acc += weights[c];
            if (acc > target)
            {
                cell = c;
                break;
            }
        }
        if (cell < 0 || !(weights[cell] > 0.0f))
        {
            // Rounding left the target at the very top: the last cell with weight holds it.
            cell = kCells - 1;
            while (cell > 0 && !(weights[cell] > 0.0f))
                --cell;
        }
        p_normal = weights[cell] / w_total;
        // The cell was picked by the normal, but the caller also gets the density that a draw
        // without a normal has for this direction.
        p_free = cell_selection.cdf[cell + 1] - cell_selection.cdf[cell];
    }
    else
    {
        cell = cell_selection.sample(u, p_free);
        p_normal = p_free;
    }

    const Vec2f uv = samples.next2D();
    float cu, cv, q2;
    cell_distribution[cell].sample(uv.x, uv.y, cu, cv, q2);
    const int row = cell / kColumns, column = cell % kColumns;
    // 15 + 0.99999994 rounds to 16 in float, so the quotient can reach 1 and has to be capped.
    const float f = std::min((static_cast<float>(column) + cu) / kColumns, kBelowOne);
    const float g = std::min((static_cast<float>(row) + cv) / kRows, kBelowOne);
    // phi runs against f, as s does in pdf: f = 0.75 gives phi = pi / 2.
    const float phi = kTwoPi * (1.0f - f), theta = kPi * g;
    const float sin_theta = std::sin(theta);
    f_out = f;
    g_out = g;
    const float scale = sin_theta > 0.0f ? q2 * kCellDensityScale / sin_theta : 0.0f;
    pdf_with_normal_out = p_normal * scale;
    pdf_without_normal_out = p_free * scale;
    return Vec4f(std::cos(phi) * sin_theta, std::sin(phi) * sin_theta, std::cos(theta), 0.0f);
}
