#pragma once

// The programs and arguments of the tests that floating-point contraction is off across calls:
// g(a, b, c) = f(a, b) + c with f(a, b) = a * b, f inlined into g or called, in float or double,
// over the arguments of a * b + c on which a fused operation differs; the expected results are
// the separately rounded C++ expression (the tests compile without contraction, as sorrel/
// does).

#include "tests/sorrel/FusedMultiplyAddCases.h"

#include <cmath>
#include <cstddef>
#include <cstring>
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
    {
        source = "def f(" + type + " a, " + type + " b) " + (inline_f ? "" : "!noinline ") +
                 type + " : a * b\ndef g(" + type + " a, " + type + " b, " + type + " c) " + type +
                 " : f(a, b) + c";
        for (const MultiplyAddCase<Real>& m :
             multiplyAddCases<Real>(kContractionArguments, inline_f ? 11 : 12))
        {
            a.push_back(m.a);
            b.push_back(m.b);
            c.push_back(m.c);
            const Real product = m.a * m.b;
            expected.push_back(product + m.c);
            fused_differs += !sameBits(Real(std::fma(m.a, m.b, m.c)), expected.back());
        }
    }

    std::string source;
    std::vector<Real> a, b, c, expected;
    // How many fused results differ from the expected ones: a fused path must be caught.
    size_t fused_differs = 0;
};

} // namespace SorrelTest
