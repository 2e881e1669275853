#pragma once

// The interpreter's float and double values of the tests that run one routine in both
// precisions: the value of a Real, and the Real of a value.

#include "sorrel/values/Value.h"

#include <type_traits>

namespace SorrelTest
{

template <class Real> Sorrel::ValueRef realValue(Real x)
{
    if constexpr (std::is_same_v<Real, float>)
        return new Sorrel::FloatValue(x);
    else
        return new Sorrel::DoubleValue(x);
}

template <class Real> Real realOf(const Sorrel::ValueRef& v)
{
    if constexpr (std::is_same_v<Real, float>)
        return static_cast<const Sorrel::FloatValue&>(*v).value;
    else
        return static_cast<const Sorrel::DoubleValue&>(*v).value;
}

} // namespace SorrelTest
