#pragma once

// The arguments of the tests that real division rounds alike everywhere Sorrel evaluates it:
// q(a, b) = a / b and r(a, b, c, d) = a / b + c * d in float or double over random finite
// arguments of every magnitude (subnormals and zeros among them); the expected results are the
// C++ expressions, each operation rounded on its own (the tests compile without contraction, as
// sorrel/ does).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace SorrelTest
{

constexpr size_t kDivisionArguments = 10000;

// Equal bits, or both NaN (the NaN a division makes differs in sign between the processor and
// LLVM's constant folding).
template <class Real> bool sameResult(Real a, Real b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(Real)) == 0;
}

template <class Real> struct DivisionCase
{
    explicit DivisionCase(const std::string& type_) : type(type_)
    {
        source = "def q(" + type + " a, " + type + " b) " + type + " : a / b\n" + "def r(" + type +
                 " a, " + type + " b, " + type + " c, " + type + " d) " + type +
                 " : a / b + c * d\n";
        std::mt19937_64 rng(sizeof(Real) == 4 ? 2083 : 3083);
        auto draw = [&]
        {
            for (;;)
            {
                Real x;
                const uint64_t bits = rng();
                std::memcpy(&x, &bits, sizeof(Real));
                if (std::isfinite(x))
                    return x;
            }
        };
        for (size_t i = 0; i < kDivisionArguments; ++i)
        {
            a.push_back(draw());
            // Every tenth divisor is a zero or a small integer, the rest of any magnitude.
            b.push_back(i % 10 == 0 ? Real(int(i / 10 % 5) - 2) : draw());
            c.push_back(draw());
            d.push_back(draw());
            quotient.push_back(a[i] / b[i]);
            const Real product = c[i] * d[i];
            sum.push_back(quotient[i] + product);
        }
    }

    std::string type;
    std::string source;
    std::vector<Real> a, b, c, d, quotient, sum;
};

} // namespace SorrelTest
