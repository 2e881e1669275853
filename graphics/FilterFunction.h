#pragma once

#include "foundation/ThreadSafeRefCounted.h"

#include <string>
#include <vector>

// A radially symmetric reconstruction kernel: the downsize filter that turns the
// supersampled film into the displayed image. Immutable after construction, so
// one filter may be shared by any number of threads.
class FilterFunction : public ThreadSafeRefCounted
{
public:
    virtual ~FilterFunction() {}

    // Radius of the footprint, in display pixels.
    virtual double supportRadius() const = 0;
    // The kernel at the normalised distance x >= 0.
    virtual double evaluate(double x) const = 0;
    virtual std::string description() const = 0;
};

class BoxFilterFunction : public FilterFunction
{
public:
    BoxFilterFunction() {}

    double supportRadius() const override { return 0.5; }
    double evaluate(double x) const override { return x < 0.5 ? 1.0 : 0.0; }
    std::string description() const override { return "box"; }
};

// The seven coefficients of the Mitchell-Netravali cubic, already divided by 6.
// Evaluated at t = 2x, so the kernel is non-zero only for x < 1, whatever the
// filter reports as its support radius.
struct MitchellNetravaliCoefficients
{
    double inner_cubic, inner_square, inner_constant;
    double outer_cubic, outer_square, outer_linear, outer_constant;

    static MitchellNetravaliCoefficients fromBlurAndRing(double B, double C);

    double evaluate(double x) const
    {
        const double t = 2 * x;
        if (t < 1)
            return inner_cubic * t * t * t + inner_square * t * t + inner_constant;
        if (t < 2)
            return outer_cubic * t * t * t + outer_square * t * t + outer_linear * t +
                   outer_constant;
        return 0;
    }
};

// Mitchell-Netravali with B = 0.2, C = 0.4.
class SharpFilterFunction : public FilterFunction
{
public:
    SharpFilterFunction();

    double supportRadius() const override { return 2.5; }
    double evaluate(double x) const override { return coeffs.evaluate(x); }
    std::string description() const override { return "sharp"; }

    double blur() const { return B; }
    double ring() const { return C; }

private:
    MitchellNetravaliCoefficients coeffs;
    double B, C;
};

class MitchellNetravaliFilterFunction : public FilterFunction
{
public:
    // B is the "blur", C the "ring"; no range checks.
    MitchellNetravaliFilterFunction(double B, double C, double support_radius);

    double supportRadius() const override { return support_radius; }
    double evaluate(double x) const override { return coeffs.evaluate(x); }
    // "mn_cubic, blur=0.333, ring=0.333, support=4.000px" (the support printed is the
    // footprint's diameter).
    std::string description() const override;

    double blur() const { return B; }
    double ring() const { return C; }

private:
    double B, C, support_radius;
    MitchellNetravaliCoefficients coeffs;
};

// s x ceil(2 x support radius): the span of the downsampling kernel in
// supersampled pixels. The imaging pipeline sizes its tile margins with it too.
int downsampleKernelWidth(const FilterFunction& filter, int supersample_factor);

// Fills kernel_out with the normalised two-dimensional weight table of the filter
// for downsampling by the supersample factor: n = 2 x (w / 2) - 1 taps per axis
// (w the kernel width), row-major with row stride n, summing to 1. kernel_out is
// resized to (w - 1)^2 floats; when w is odd the entries after the first n^2 are
// left as they were.
void buildDownsampleFilterKernel(const FilterFunction& filter, int supersample_factor,
                                 std::vector<float>& kernel_out);
