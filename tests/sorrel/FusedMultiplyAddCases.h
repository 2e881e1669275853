#pragma once

// Arguments of a * b + c on which a fused multiply-add and two roundings differ: half the cases
// take c as the negated rounded product, which two roundings cancel to zero exactly and a fused
// operation leaves as the product's rounding error; the rest are random.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace SorrelTest
{

template <class Real> struct MultiplyAddCase
{
    Real a;
    Real b;
    Real c;
};

template <class Real>
std::vector<MultiplyAddCase<Real>> multiplyAddCases(size_t count, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<Real> unit(Real(1), Real(2));
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::vector<MultiplyAddCase<Real>> cases;
    cases.reserve(count);
    for (size_t k = 0; k < count; ++k)
    {
        const Real a = std::ldexp(unit(rng), exponent(rng)) * (rng() % 2 ? 1 : -1);
        const Real b = std::ldexp(unit(rng), exponent(rng));
        const Real product = a * b;
        const Real c = k % 2 == 0 ? -product : std::ldexp(unit(rng), exponent(rng));
        cases.push_back({a, b, c});
    }
    return cases;
}

} // namespace SorrelTest
