/*
 * Times matrix multiplication, affine inversion, polar decomposition and an aligned allocation
 * with its release. The matrix cases share one rotation with extra elements set, built outside the
 * timed loops. Results pass through DoNotOptimize so that the compiler can't drop the work.
 */
#include "foundation/AlignedAlloc.h"
#include "foundation/Matrix3f.h"
#include "foundation/Matrix4f.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{

Matrix4f someTransform()
{
    // The axis (1, 2, 3) has length sqrt(1 + 4 + 9), so dividing by it gives the rotation a unit
    // axis.
    const float len = std::sqrt(14.f);
    Matrix4f m = Matrix4f::rotationMatrix(Vec3f(1 / len, 2 / len, 3 / len), 0.7f);
    m.e[12] = 5.f;
    m.e[13] = -3.f;
    m.e[14] = 0.25f;
    return m;
}

void BM_Matrix4fMul(benchmark::State& state)
{
    const Matrix4f a = someTransform();
    Matrix4f b = Matrix4f::scaleMatrix(2, 3, 4);
    Matrix4f out;
    for (auto _ : state)
    {
        a.mul(b, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Matrix4fMul);

void BM_Matrix4fAffineInverse(benchmark::State& state)
{
    const Matrix4f a = someTransform();
    Matrix4f out;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(a.getAffineInverse(out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Matrix4fAffineInverse);

void BM_PolarDecomposition(benchmark::State& state)
{
    // A rotation times an unequal positive scale gives the decomposition both a rotation and a
    // stretch to separate.
    const Matrix3f m = someTransform().getUpperLeftMatrix() *
                       Matrix4f::scaleMatrix(2.f, 0.5f, 3.f).getUpperLeftMatrix();
    Matrix3f r, s;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(polarDecomposition(m, r, s));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PolarDecomposition);

void BM_AlignedMallocFree(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    for (auto _ : state)
    {
        void* p = alignedMalloc(size, 64);
        benchmark::DoNotOptimize(p);
        alignedFree(p);
    }
}
// The sizes are 64 bytes and 1 MiB, both aligned to 64.
BENCHMARK(BM_AlignedMallocFree)->Arg(64)->Arg(1 << 20);

} // namespace
