/*
 * Supplies the cubic filters' coefficients and turns a radial filter into a square table of
 * weights. The kernel width ties the table to its user: downsampleImage derives its radius from
 * the width it is given, so width and table must come from the same filter and factor.
 */
#include "graphics/FilterFunction.h"

#include "foundation/StringUtils.h"

#include <cmath>
#include <cstdint>

// The two pieces meet at t = 1 with the value B / 6: for B = 0.2, C = 0.4 both give 1/30. The
// outer piece reaches 0 at t = 2.
MitchellNetravaliCoefficients MitchellNetravaliCoefficients::fromBlurAndRing(double B, double C)
{
    MitchellNetravaliCoefficients c;
    c.inner_cubic = (12 - 9 * B - 6 * C) / 6;
    c.inner_square = (-18 + 12 * B + 6 * C) / 6;
    c.inner_constant = (6 - 2 * B) / 6;
    c.outer_cubic = (-B - 6 * C) / 6;
    c.outer_square = (6 * B + 30 * C) / 6;
    c.outer_linear = (-12 * B - 48 * C) / 6;
    c.outer_constant = (8 * B + 24 * C) / 6;
    return c;
}

SharpFilterFunction::SharpFilterFunction() : B(0.2), C(0.4)
{
    // The formulas' values for B = 0.2, C = 0.4 as exact decimal constants:
    // computing them would round differently in the last bit.
    coeffs.inner_cubic = 1.3;
    coeffs.inner_square = -2.2;
    coeffs.inner_constant = 14.0 / 15.0;
    coeffs.outer_cubic = -13.0 / 30.0;
    coeffs.outer_square = 2.2;
    coeffs.outer_linear = -3.6;
    coeffs.outer_constant = 28.0 / 15.0;
}

MitchellNetravaliFilterFunction::MitchellNetravaliFilterFunction(double B_, double C_,
                                                                 double support_radius_)
    : B(B_), C(C_), support_radius(support_radius_),
      coeffs(MitchellNetravaliCoefficients::fromBlurAndRing(B_, C_))
{
}

std::string MitchellNetravaliFilterFunction::description() const
{
    return "mn_cubic, blur=" + StringUtils::doubleToStringNDecimalPlaces(B, 3) +
           ", ring=" + StringUtils::doubleToStringNDecimalPlaces(C, 3) +
           ", support=" + StringUtils::doubleToStringNDecimalPlaces(2 * support_radius, 3) + "px";
}

int downsampleKernelWidth(const FilterFunction& filter, int supersample_factor)
{
    // Rounding up happens in display pixels, before scaling, so the width is a multiple of the
    // factor: radius 2.5 at factor 2 gives 10.
    return supersample_factor * (int)std::ceil(2 * filter.supportRadius());
}

void buildDownsampleFilterKernel(const FilterFunction& filter, int supersample_factor,
                                 std::vector<float>& kernel_out)
{
    const double radius = filter.supportRadius();
    const int w = downsampleKernelWidth(filter, supersample_factor);
    const int h = w / 2;

    kernel_out.resize((size_t)((int64_t)(w - 1) * (w - 1)));

    const int n = 2 * h - 1;
    if (n <= 0)
        return;

    // Footprint radius in supersampled pixels.
    const double f = supersample_factor * (radius * 2) * 0.5;

    // Summed in double over the same taps as the second pass, so dividing by it keeps a flat image
    // area at its value, up to rounding.
    double sum = 0;
    // For radius 2.5 and factor 2, f is 5 and the taps run from -4 to 4. A cubic tap at 5 would
    // have x = 1, where the kernel is already zero.
    for (int oy = 1 - h; oy <= h - 1; ++oy)
        for (int ox = 1 - h; ox <= h - 1; ++ox)
            sum += filter.evaluate(std::sqrt((ox / f) * (ox / f) + (oy / f) * (oy / f)));

    // Cubic weights can be negative (the sharp filter is below zero at x = 0.75), so a filtered
    // sum can undershoot zero, which DownsampleImageTask::run clamps.
    for (int oy = 1 - h; oy <= h - 1; ++oy)
        for (int ox = 1 - h; ox <= h - 1; ++ox)
            kernel_out[(size_t)(oy - (1 - h)) * n + (ox - (1 - h))] =
                (float)(filter.evaluate(std::sqrt((ox / f) * (ox / f) + (oy / f) * (oy / f))) /
                        sum);
}
