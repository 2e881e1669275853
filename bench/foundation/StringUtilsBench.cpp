/*
 * Times the conversions between numbers and text in both directions, and the counting of one
 * character in a long string. The inputs come from generators with fixed seeds and are built
 * before the timed loop, so repeated runs work on the same values. Each conversion benchmark
 * handles one value per iteration and steps cyclically through kNumValues of them.
 */
#include "foundation/StringUtils.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

// Must stay a power of two, because the loops wrap their index with & (kNumValues - 1): after
// 65535 the sum 65536 masks to 0. With another size the mask would skip entries.
constexpr size_t kNumValues = 1 << 16;

// Finite doubles with uniformly random bit patterns: every exponent, mostly 16 to 17 digits.
std::vector<double> randomBitDoubles()
{
    std::mt19937_64 rng(1);
    std::vector<double> values;
    // Infinities and NaNs, about one pattern in 2048, are rejected, so the loop runs until enough
    // finite values are found.
    while (values.size() < kNumValues)
    {
        const uint64_t bits = rng();
        double x;
        std::memcpy(&x, &bits, 8);
        if (std::isfinite(x))
            values.push_back(x);
    }
    return values;
}

// Values of everyday size, as written into scene and settings files.
std::vector<double> unitDoubles()
{
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> values(kNumValues);
    for (double& x : values)
        x = unit(rng);
    return values;
}

// The float counterpart takes the low 32 bits of each draw. With 8 exponent bits, about one
// pattern in 256 is not finite and is drawn again.
std::vector<float> randomBitFloats()
{
    std::mt19937_64 rng(3);
    std::vector<float> values;
    while (values.size() < kNumValues)
    {
        const uint32_t bits = (uint32_t)rng();
        float x;
        std::memcpy(&x, &bits, 4);
        if (std::isfinite(x))
            values.push_back(x);
    }
    return values;
}

std::vector<float> unitFloats()
{
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> values(kNumValues);
    for (float& x : values)
        x = unit(rng);
    return values;
}

// Format is a template argument, so the call's target is known at compile time. The vector must
// hold at least kNumValues entries, since the index is not checked against its size.
template <class Real, std::string (*Format)(Real)>
void formatAll(benchmark::State& state, const std::vector<Real>& values)
{
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Format(values[i]));
        i = (i + 1) & (kNumValues - 1);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}

void BM_StringUtilsDoubleToStringRandomBits(benchmark::State& state)
{
    // The library may call this function several times while it settles the iteration count; being
    // static, the values are built only once.
    static const std::vector<double> values = randomBitDoubles();
    formatAll<double, StringUtils::doubleToString>(state, values);
}
BENCHMARK(BM_StringUtilsDoubleToStringRandomBits);

void BM_StringUtilsDoubleToStringUnit(benchmark::State& state)
{
    static const std::vector<double> values = unitDoubles();
    formatAll<double, StringUtils::doubleToString>(state, values);
}
BENCHMARK(BM_StringUtilsDoubleToStringUnit);

void BM_StringUtilsFloatToStringRandomBits(benchmark::State& state)
{
    static const std::vector<float> values = randomBitFloats();
    formatAll<float, StringUtils::floatToString>(state, values);
}
BENCHMARK(BM_StringUtilsFloatToStringRandomBits);

void BM_StringUtilsFloatToStringUnit(benchmark::State& state)
{
    static const std::vector<float> values = unitFloats();
    formatAll<float, StringUtils::floatToString>(state, values);
}
BENCHMARK(BM_StringUtilsFloatToStringUnit);

void BM_StringUtilsStringToDouble(benchmark::State& state)
{
    static const std::vector<double> values = unitDoubles();
    // Unlike the static values, the texts are rebuilt on every call, but before timing starts.
    std::vector<std::string> texts;
    for (double x : values)
        texts.push_back(StringUtils::doubleToString(x));
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(StringUtils::stringToDouble(texts[i]));
        i = (i + 1) & (kNumValues - 1);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_StringUtilsStringToDouble);

void BM_StringUtilsCount(benchmark::State& state)
{
    std::string text(1 << 20, 'a');
    // Newlines stand at 0, 37, 74 and so on, 28340 of them in the 1048576 characters.
    for (size_t i = 0; i < text.size(); i += 37)
        text[i] = '\n';
    for (auto _ : state)
        benchmark::DoNotOptimize(StringUtils::count(text, '\n'));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_StringUtilsCount);

} // namespace
