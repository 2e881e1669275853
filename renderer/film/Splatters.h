#pragma once

#include "renderer/film/Splatter.h"

#include <cstdint>
#include <string>

// The film splatters. Each one drops, rather than writes out of bounds, a splat whose layer
// index is not below the layer count of the image set it goes to, an alpha splat when that set
// has no alpha image, a spectral splat without a spectral image or past its channels, a target
// between those ranges, and a splat whose position is not finite.

// Nearest pixel, no filter. The only splatter that also takes spectral splats.
class NaiveSplatter : public Splatter
{
public:
    void splat(const Splat* splats, uint32_t count, LayerBuffers& buffers) override;
    std::string name() const override { return "Box"; }
};

// A cone of radius r buffer pixels, weighted through a table indexed by the squared distance so
// that no pixel needs a square root.
class RadialSplatter : public Splatter
{
public:
    static const int kTableSize = 32;

    explicit RadialSplatter(double r);

    // Only the render thread that owns this splatter calls it, between passes.
    void setRadius(double r);

    void splat(const Splat* splats, uint32_t count, LayerBuffers& buffers) override;
    std::string name() const override { return "Radial"; }

    double getRadius() const { return radius; }
    const float* getWeights() const { return weights; }

private:
    double radius;
    double normaliser; // kTableSize / r^2
    float weights[kTableSize];
};

// The separable Mitchell-Netravali cubic over 4 x 4 pixels; weights are not renormalised at the
// image edges.
class MitchellNetravaliSplatter : public Splatter
{
public:
    MitchellNetravaliSplatter(float B, float C);

    void splat(const Splat* splats, uint32_t count, LayerBuffers& buffers) override;
    // "mn_cubic, blur=<B>, ring=<C>", both in shortest round-trip form.
    std::string name() const override;

    // k(d) for d >= 0: the inner cubic below 1, the outer one from 1 on (the footprint never
    // reaches 2).
    float kernel(float d) const
    {
        if (d < 1.f)
            return (p3 * d + p2) * d * d + p0;
        return ((q3 * d + q2) * d + q1) * d + q0;
    }

private:
    float p3, p2, p0;
    float q3, q2, q1, q0;
    float blur, ring;
};

// Bilinear ("tent of one pixel") splat over the four pixels around the position: the weights
// (1 - fx)(1 - fy), fx(1 - fy), (1 - fx)fy and fx fy, in double, rounded to float, where fx, fy
// are the position's fraction within its pixel. Neighbours past the last column or row are
// skipped. Takes layer, alpha and spectral splats. Positions outside [0, 1) are dropped: left
// of or above the image the pixel index would be -1.
class FastSubpixelSplatter : public Splatter
{
public:
    void splat(const Splat* splats, uint32_t count, LayerBuffers& buffers) override;
    std::string name() const override { return "FastBox"; }
};
