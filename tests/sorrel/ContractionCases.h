#pragma once

// The programs and arguments of the tests that floating-point contraction is off across calls:
// g(a, b, c) = f(a, b) + c with f(a, b) = a * b, f inlined into g or called, in float or double,
// over random arguments; the expected results are the separately rounded C++ expression (the
// tests compile without contraction, as sorrel/ does).

#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace SorrelTest
{

constexpr size_t kContractionArguments = 10000;

template <class Real> bool sameBits(Real a, Real b)
{
    return std::memcmp(&a, &b, sizeof(Real)) == 0;
}

template <class Real> struct ContractionCase
{
    ContractionCase(const std::string& type, bool inline_f)
        : a(kContractionArguments), b(kContractionArguments), c(kContractionArguments),
          expected(kContractionArguments)
    {
        source = "def f(" + type + " a, " + type + " b) " + (inline_f ? "" : "!noinline ") +
                 type + " : a * b\ndef g(" + type + " a, " + type + " b, " + type + " c) " + type +
                 " : f(a, b) + c";
        std::mt19937_64 random(inline_f ? 11 : 12);
        std::uniform_real_distribution<Real> uniform(Real(-4), Real(4));
        for (size_t i = 0; i < kContractionArguments; ++i)
        {
            a[i] = uniform(random);
            b[i] = uniform(random);
            c[i] = uniform(random);
            const Real product = a[i] * b[i];
            expected[i] = product + c[i];
            fused_differs += !sameBits(Real(std::fma(a[i], b[i], c[i])), expected[i]);
        }
    }

    std::string source;
    std::vector<Real> a, b, c, expected;
    // How many fused results differ from the expected ones: a fused path must be caught.
    size_t fused_differs = 0;
};

} // namespace SorrelTest
