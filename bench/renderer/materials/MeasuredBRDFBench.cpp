// Measured reflectance and private material data: reading a MERL file, the RGB and spectral
// table lookups, the measured material's scatter and evaluateBSDF (with the heap allocations of
// the loop counted; the target is none), and decoding 64 KB of private data. One core.
#include "bench/AllocationCounter.h"
#include "foundation/MersenneTwister.h"
#include "foundation/StringScrambler.h"
#include "renderer/materials/MaterialPrivateData.h"
#include "renderer/materials/MeasuredBRDFMaterial.h"
#include "renderer/base/SampleSource.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/base/ThreadContext.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Fixture files, written on first use into one directory that is removed at exit.
struct Files
{
    // Writes both fixtures in full or aborts, so no benchmark goes on to time a short or damaged
    // file.
    Files()
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/measured_bench_XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        dir = tmpl;
        merl = dir + "/bench.binary";
        table = dir + "/bench.brdf";

        // A GGX-like lobe over the half angle in all three channels.
        std::vector<double> planes(3 * size_t{BinaryBRDFTable::kNumEntries});
        // Fills three whole channel planes one after the other, channel c starting at c *
        // kNumEntries, with the same value in each.
        for (uint32_t th = 0; th < 90; ++th)
            for (uint32_t td = 0; td < 90; ++td)
                for (uint32_t pd = 0; pd < 180; ++pd)
                {
                    // The half-angle index is squared, which packs the steps closely near zero
                    // where the lobe is sharp. Index 45 gives 2025 / 8100 * 1.5708 = 0.393
                    // radians, a quarter of the range rather than half.
                    const double t = th * th / 8100.0 * 1.5707963;
                    // The peak is 300 at th = 0 and has dropped to about 73 by th = 45. The small
                    // td and pd terms make entries differ along the other two axes as well.
                    const double v = 300.0 / (1.0 + 20.0 * t * t) + td * 0.1 + pd * 0.01;
                    for (int c = 0; c < 3; ++c)
                        planes[c * size_t{BinaryBRDFTable::kNumEntries} +
                               BinaryBRDFTable::entryIndex(th, td, pd)] = v;
                }
        FILE* f = std::fopen(merl.c_str(), "wb");
        // The three 32-bit dimensions come before the doubles and must agree with the loop bounds
        // above.
        const int32_t dims[3] = {90, 90, 180};
        // The tests run left to right, so fclose is reached only after both writes succeed. Its
        // result counts too, since buffered data may fail to reach the disk only at that point.
        if (!f || std::fwrite(dims, 4, 3, f) != 3 ||
            std::fwrite(planes.data(), 8, planes.size(), f) != planes.size() || std::fclose(f))
            abort();

        // 32 x 32 x 64 elevations and azimuths, 16 wavelengths.
        const uint32_t header[6] = {SpectralBRDFTable::kMagic, 1, 1, 32, 32, 64};
        const float lambda[2] = {400.f, 700.f};
        const uint32_t n_lambda = 16;
        // 65,536 angle combinations times 16 wavelengths make 1,048,576 floats, or 4 MB.
        std::vector<float> values(32 * 32 * 64 * n_lambda);
        // A ramp from 0.1 to 1.076 that restarts every 977 entries. As 977 shares no factor with
        // the power-of-two dimensions, the pattern does not line up with the table's axes.
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = 0.1f + 0.001f * static_cast<float>(i % 977);
        f = std::fopen(table.c_str(), "wb");
        if (!f || std::fwrite(header, 4, 6, f) != 6 || std::fwrite(lambda, 4, 2, f) != 2 ||
            std::fwrite(&n_lambda, 4, 1, f) != 1 ||
            std::fwrite(values.data(), 4, values.size(), f) != values.size() || std::fclose(f))
            abort();
    }
    // rmdir removes only an empty directory, so both files have to go first.
    ~Files()
    {
        unlink(merl.c_str());
        unlink(table.c_str());
        rmdir(dir.c_str());
    }
    std::string dir, merl, table;
};

// The local static is built by the first caller and shared by later ones. Benchmarks call this
// before their timing loop, which keeps the writing of the fixtures out of the figures.
const Files& files()
{
    static const Files f;
    return f;
}

// Returns 256 unit vectors with z from 0.05 upwards, the same ones on each call because the seed
// is fixed. The count must stay a power of two for the & 255 masks in the callers.
std::vector<Vec4f> upperDirections()
{
    MersenneTwister mt(5);
    std::vector<Vec4f> dirs;
    for (int i = 0; i < 256; ++i)
    {
        const float z = 0.05f + 0.95f * MersenneTwister::unitFloat(mt.genrandInt32());
        const float phi = 6.2831853f * MersenneTwister::unitFloat(mt.genrandInt32());
        const float s = std::sqrt(1.f - z * z);
        dirs.push_back(Vec4f(s * std::cos(phi), s * std::sin(phi), z, 0.f));
    }
    return dirs;
}

void BM_ReadMerlFile(benchmark::State& state)
{
    const std::string& path = files().merl;
    for (auto _ : state)
    {
        // The table is built and destroyed within each iteration, so the time covers its storage
        // as well as the reading and conversion done by the constructor.
        BinaryBRDFTable table(path);
        benchmark::DoNotOptimize(table.data.data());
    }
}
BENCHMARK(BM_ReadMerlFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LookupRGB(benchmark::State& state)
{
    const BinaryBRDFTable table(files().merl);
    const std::vector<Vec4f> dirs = upperDirections();
    size_t i = 0;
    float sum = 0.f;
    for (auto _ : state)
    {
        // Multiplying by the odd number 7 still visits all 256 entries, in another order. The two
        // indices never coincide, since their difference 6i + 3 is odd: i = 0 pairs 0 with 3, and
        // i = 100 pairs 100 with 191.
        const Colour3f c = table.lookupRGB(dirs[i & 255], dirs[(i * 7 + 3) & 255]);
        ++i;
        sum += c.r;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_LookupRGB);

void BM_SpectralTableLookup(benchmark::State& state)
{
    const SpectralBRDFTable table(files().table);
    MersenneTwister mt(3);
    // 256 triples of angles, drawn before the loop so that random numbers are not part of the
    // timing.
    std::vector<float> angles(768);
    for (float& a : angles)
        a = 1.5707964f * MersenneTwister::unitFloat(mt.genrandInt32());
    SpectralVector wl, out;
    // The wavelengths run from 410 to 672.5, inside the 400 to 700 range written to the fixture.
    for (int k = 0; k < 8; ++k)
        wl[k] = 410.f + 37.5f * k;
    size_t i = 0;
    float sum = 0.f;
    for (auto _ : state)
    {
        // The mask is applied before the multiplication, so j is the start of a triple; the last
        // one, 255, reads entries 765 to 767.
        const size_t j = 3 * (i++ & 255);
        // The first two angles cover a quarter turn. The factor 4 stretches the third, an azimuth,
        // to a full turn.
        table.lookup(angles[j], angles[j + 1], 4.f * angles[j + 2], wl, out);
        sum += out[0];
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_SpectralTableLookup);

// Scatter (range 1: 0) or evaluateBSDF (1) of the measured material over the MERL (range 0: 0)
// or the spectral table (1).
void BM_MeasuredMaterial(benchmark::State& state)
{
    // The file path alone decides which kind of table the material uses. It is built ahead of the
    // counter reading below, so its own allocations are left out.
    const RefPtr<Material> m(new MeasuredBRDFMaterial(
        nullptr, nullptr, nullptr, nullptr, nullptr, 0,
        state.range(0) == 0 ? files().merl : files().table, MaterialCommonSettings()));
    const bool evaluate = state.range(1) != 0;
    FullHitInfo hit;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    hit.geometric_normal = hit.pre_bump_shading_normal = n;
    hit.shading_normal = Vec4f(0.1f, 0.f, 0.995f, 0.f);
    ScatterArgs args;
    args.geometric_normal = n;
    args.time = 0.f;
    args.recomputeShadingNormal = false;
    args.entering_medium = false;
    EvaluateBSDFArgs eval_args;
    eval_args.time = 0.f;
    eval_args.recomputeShadingNormal = false;
    eval_args.entering_medium = true;
    SpectralVector wl;
    for (int k = 0; k < 8; ++k)
        wl[k] = 410.f + 37.5f * k;
    const std::vector<Vec4f> dirs = upperDirections();
    ThreadContext context;
    MersenneTwister mt(9);
    SampleSource source;
    source.rng = &mt;
    size_t i = 0;
    float sum = 0.f;
    const uint64_t allocations0 = AllocationCounter::allocations();
    for (auto _ : state)
    {
        const Vec4f& v = dirs[i & 255];
        if (evaluate)
        {
            EvalBSDFResults r;
            m->evaluateBSDF(context, eval_args, hit, dirs[(i * 7 + 3) & 255], v, wl, true, r);
            sum += r.bsdfs[0];
        }
        else
        {
            ScatterResults r;
            // Scatter takes the direction of travel towards the surface, hence the negated vector,
            // while evaluateBSDF above gets both directions pointing away from it.
            if (m->scatter(context, args, source, hit, wl, Vec4f(-v.x[0], -v.x[1], -v.x[2], 0.f),
                           false, true, r))
                sum += r.bsdf[0];
        }
        ++i;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["allocs"] = static_cast<double>(AllocationCounter::allocations() - allocations0);
    state.SetLabel(std::string(state.range(0) == 0 ? "MERL" : "spectral") +
                   (evaluate ? " evaluateBSDF" : " scatter"));
}
BENCHMARK(BM_MeasuredMaterial)->ArgsProduct({{0, 1}, {0, 1}});

// 64 KB of document text protected with the stand-in key, in the scene file's hexadecimal form.
std::string protectedText()
{
    std::string plain = "<?xml version=\"1.0\"?>\n<data>";
    // Pads with seven-character numbers until the text is long enough to be cut. It starts at 28
    // characters and ends at 65,534, then is trimmed to 65,529; the seven characters of the
    // closing tag bring it to exactly 65,536.
    while (plain.size() < 65536 - 8)
        plain += " 0.0400";
    plain.resize(65536 - 7);
    plain += "</data>";

    const MaterialPrivateDataKey key;
    unsigned char k[32], iv[16];
    // Cipher, digest and the count of 5 must agree with what decodeMaterialPrivateData uses, or
    // the round trip at the end of this function aborts. The call fills both the 32-byte key and
    // the 16-byte initialisation vector.
    EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(),
                   reinterpret_cast<const unsigned char*>(key.salt.data()),
                   reinterpret_cast<const unsigned char*>(key.pass_phrase.data()),
                   static_cast<int>(key.pass_phrase.size()), 5, k, iv);
    // CBC padding adds between 1 and 16 bytes. The text is already a multiple of 16, so a whole
    // extra block is written and the result is 65,552 bytes.
    std::vector<unsigned char> cipher(plain.size() + 16);
    int len1 = 0, len2 = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k, iv);
    EVP_EncryptUpdate(ctx, cipher.data(), &len1,
                      reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    // The final block goes right after the bytes already written, so len1 must be set by the
    // update call first.
    EVP_EncryptFinal_ex(ctx, cipher.data() + len1, &len2);
    EVP_CIPHER_CTX_free(ctx);
    cipher.resize(static_cast<size_t>(len1 + len2));

    std::vector<uint32_t> words;
    StringScrambler::scramble(cipher.data(), static_cast<uint32_t>(cipher.size()), words);
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (size_t i = 0; i < words.size(); ++i)
    {
        for (int b = 0; b < 4; ++b)
        {
            // Bytes are taken from the low end of each word, and each is written high digit first:
            // 0x12345678 becomes 78563412.
            const unsigned byte = (words[i] >> (8 * b)) & 0xffu;
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        // Breaks the line after 16 words, which is 128 digits. The decoder has to skip this white
        // space, and the check below covers that too.
        if (i % 16 == 15)
            hex += "\n    ";
    }
    // Proves that the text decodes back to the original before anything is timed, so the benchmark
    // cannot measure an early failure.
    if (decodeMaterialPrivateData(hex) != plain)
        abort();
    return hex;
}

void BM_DecodePrivateData64KB(benchmark::State& state)
{
    const std::string text = protectedText();
    size_t size = 0;
    for (auto _ : state)
        size += decodeMaterialPrivateData(text).size();
    benchmark::DoNotOptimize(size);
}
BENCHMARK(BM_DecodePrivateData64KB)->Unit(benchmark::kMillisecond);
} // namespace
