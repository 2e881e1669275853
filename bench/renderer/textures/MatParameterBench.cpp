// Evaluation costs of the material parameters on the shading path: constants, texture look-ups
// with the upsampling of spectral textures, and the voxel grid.

#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/textures/TextureMatParameters.h"
#include "renderer/textures/VoxelVolumeParameter.h"
#include "renderer/base/ThreadContext.h"
#include "graphics/ImageMap.h"
#include "foundation/Exception.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// A square three-channel map of random bytes. The fixed seed gives the same texels on every run,
// so figures from different runs compare like with like.
RefPtr<Map2D> randomUInt8Map(uint32_t size)
{
    ImageMapUInt8* map = new ImageMapUInt8(size, size, 3);
    std::mt19937 rng(1);
    for (size_t i = 0; i < map->getDataSize(); ++i)
        map->getData()[i] = (unsigned char)(rng() & 255);
    return RefPtr<Map2D>(map);
}

RefPtr<Map2D> randomFloatMap(uint32_t size)
{
    ImageMapFloat* map = new ImageMapFloat(size, size, 3);
    std::mt19937 rng(2);
    // Values run up to 2, so unlike the byte map this one also holds texels above 1.
    std::uniform_real_distribution<float> d(0.f, 2.f);
    for (size_t i = 0; i < map->getDataSize(); ++i)
        map->getData()[i] = d(rng);
    return RefPtr<Map2D>(map);
}

// Texture coordinates spread over the map, so that look-ups miss the cache as shading does.
std::vector<Vec2f> coordinates()
{
    // The loops wrap their index with & 4095, so this count must stay a power of two and change
    // together with those masks.
    std::vector<Vec2f> st(4096);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(0.f, 1.f);
    for (Vec2f& x : st)
        x = Vec2f(d(rng), d(rng));
    return st;
}

MaterialTexture texture(const RefPtr<Map2D>& map, float gamma)
{
    MaterialTexture t(map,
                      RefPtr<TexCoordGenerator>(
                          new UVTexCoordGenerator(Matrix2f::identity(), Vec2f(0, 0))),
                      0.f, 1.f, 0.f, gamma, 0);
    // Done here so that callers get a texture whose tables exist before the first look-up and stay
    // out of the timing.
    t.buildTables();
    return t;
}

SpectralVector wavelengths()
{
    SpectralVector wl;
    // Eight evenly spaced wavelengths from 400 to 662.5 nm.
    for (int i = 0; i < 8; ++i)
        wl[i] = 400.f + 37.5f * (float)i;
    return wl;
}

void BM_ConstantScalarEvaluate(benchmark::State& state)
{
    RefPtr<ScalarMatParameter> p(new ConstantScalarMatParameter(0.3f));
    ThreadContext tc;
    FullHitInfo hit{};
    for (auto _ : state)
    {
        // Letting the pointer escape keeps the compiler from assuming which object it holds, so
        // the virtual call and the read of the constant are not folded away.
        benchmark::DoNotOptimize(p.getPointer());
        benchmark::DoNotOptimize(p->evaluate(tc, hit));
    }
}
BENCHMARK(BM_ConstantScalarEvaluate);

void BM_ConstantSpectrumEvaluate(benchmark::State& state)
{
    RefPtr<SpectrumMatParameter> p(
        new ConstantSpectrumMatParameter(RefPtr<Spectrum>(new UniformSpectrum(0.5f))));
    ThreadContext tc;
    FullHitInfo hit{};
    const SpectralVector wl = wavelengths();
    SpectralVector out;
    const Vec4f dir(0, 0, 1, 0);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(p.getPointer());
        p->evaluate(tc, hit, dir, dir, wl, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ConstantSpectrumEvaluate);

// Takes a finished texture, so filling the map and building the tables happen before the loop. The
// coordinates are visited in order and start again after 4096.
void lookupBench(benchmark::State& state, const MaterialTexture& t)
{
    const std::vector<Vec2f> st = coordinates();
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(t.lookup(st[i]));
        i = (i + 1) & 4095;
    }
}

void BM_MaterialTextureLookupUInt8(benchmark::State& state)
{
    // At three bytes a texel, size 256 gives 192 KiB and size 1024 gives 3 MiB.
    lookupBench(state, texture(randomUInt8Map((uint32_t)state.range(0)), 2.2f));
}
// A map that fits the cache, and one whose random look-ups miss it.
BENCHMARK(BM_MaterialTextureLookupUInt8)->Arg(256)->Arg(1024);

void BM_MaterialTextureLookupFloat(benchmark::State& state)
{
    // Floats take four times the room of bytes: 768 KiB for size 256 and 12 MiB for size 1024.
    lookupBench(state, texture(randomFloatMap((uint32_t)state.range(0)), 2.2f));
}
BENCHMARK(BM_MaterialTextureLookupFloat)->Arg(256)->Arg(1024);

void BM_TextureSpectrumEvaluate(benchmark::State& state)
{
    // The parameter gets a generator with a scale of 2 and an offset, unlike the identity one
    // inside texture(), so the coordinate transform has real work to do.
    const UVTexCoordGenerator gen(Matrix2f(2, 0, 0, 2), Vec2f(0.1f, 0.2f));
    RefPtr<SpectrumMatParameter> p(new TextureSpectrumMatParameter<UVTexCoordGenerator>(
        texture(randomUInt8Map((uint32_t)state.range(0)), 2.2f), gen));
    ThreadContext tc;
    const std::vector<Vec2f> st = coordinates();
    FullHitInfo hit{};
    const SpectralVector wl = wavelengths();
    SpectralVector out;
    const Vec4f dir(0, 0, 1, 0);
    size_t i = 0;
    for (auto _ : state)
    {
        // Only the UV pair changes between iterations; the rest of the hit stays zero from its
        // initialisation.
        hit.uv_0 = st[i];
        p->evaluate(tc, hit, dir, dir, wl, out);
        benchmark::DoNotOptimize(out);
        i = (i + 1) & 4095;
    }
}
// The library runs the whole function on each thread, so with eight threads each one has its own
// map and parameter and no texels are shared.
BENCHMARK(BM_TextureSpectrumEvaluate)->Arg(256)->Arg(1024)->Threads(1)->Threads(8);

// Writes a random voxel grid to a temporary file, loads it through VolumeDataSet's path
// constructor, deletes the file and then times look-ups at random points of the unit cube.
void BM_VolumeDataSetLookup(benchmark::State& state)
{
    const int r = (int)state.range(0);
    // Four slots for the header, then r cubed values: r = 32 gives 32,772 floats, or 131,088
    // bytes. The cast comes first so that the product is computed in size_t.
    std::vector<float> header_and_data(4 + (size_t)r * r * r);
    const int32_t header[4] = {r, r, r, 1};
    // Copies the 16 bytes of the four integers unchanged; assigning them to the floats would
    // convert the values and store other bit patterns.
    std::memcpy(header_and_data.data(), header, 16);
    std::mt19937 rng(4);
    // Starts behind the header. The values are whole numbers from 0 to 1023, which a float holds
    // exactly.
    for (size_t i = 4; i < header_and_data.size(); ++i)
        header_and_data[i] = (float)(rng() & 1023);
    // Must be a writable array, because mkstemp replaces the six X characters in place with the
    // name it picks.
    char path[] = "/tmp/vestra_voxel_bench_XXXXXX";
    const int fd = mkstemp(path);
    FILE* f = fdopen(fd, "wb");
    std::fwrite(header_and_data.data(), sizeof(float), header_and_data.size(), f);
    // Flushes the buffered data, which has to be in the file before it is opened again by path,
    // and also closes the descriptor that fdopen took over.
    std::fclose(f);
    RefPtr<VolumeDataSet> set;
    try
    {
        set = RefPtr<VolumeDataSet>(new VolumeDataSet(path));
    }
    catch (const Vestra::Exception& e)
    {
        // SkipWithError only marks the run as failed and does not leave the function; the null
        // test further down does that, once the file has been removed.
        state.SkipWithError(e.what().c_str());
    }
    // Reached both after a successful load and after a caught exception, so neither leaves the
    // temporary file behind.
    unlink(path);
    if (set.isNull())
        return;
    std::vector<Vec4f> q(4096);
    std::uniform_real_distribution<float> d(0.f, 1.f);
    for (Vec4f& x : q)
        x = Vec4f(d(rng), d(rng), d(rng), 1);
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(set->lookup(q[i]));
        i = (i + 1) & 4095;
    }
}
BENCHMARK(BM_VolumeDataSetLookup)->Arg(32)->Arg(128);

} // namespace
