#pragma once

#include "foundation/RefPtr.h"
#include "foundation/ThreadSafeRefCounted.h"
#include "graphics/Colour3f.h"

#include <cstdint>

class Image;
class TaskManager;

// The interface through which the renderer reads every two-dimensional picture
// (textures, environment maps, apertures, thumbnails).
//
// Pixel (x, y): column x from the left, row y from the top; rows are stored from
// the top, each pixel's channels adjacent. Channel 0 is red (or grey), 1 green,
// 2 blue; with 2 or 4 channels the last one is alpha, which never enters a
// colour. Maps with 1 or 2 channels give grey colours (all three components
// channel 0).
//
// Texture coordinates (u, v): u runs left to right, v upwards, both repeating
// with period 1; column position = u x width, row position = (1 - v) x height.
//
// Every operation is read-only: a published map is read by all render threads
// at once without locking. Operations that return a map return a new object
// whose only reference is the returned one, holding no reference to the
// source. Operations that take a task manager wait for all their tasks before
// returning.
class Map2D : public ThreadSafeRefCounted
{
public:
    Map2D() {}
    virtual ~Map2D() {}

    // Components converted with the traits' toFloat.
    virtual Colour3f getPixelColour(unsigned int x, unsigned int y) const = 0;
    virtual float getPixelValue(unsigned int x, unsigned int y, unsigned int c) const = 0;

    // Bilinear, wrapping in both directions.
    virtual Colour3f sampleColourBilinear(float u, float v) const = 0;
    virtual float sampleChannelBilinear(unsigned int c, float u, float v) const = 0;
    // Channel 0 at (u, v), with its derivatives along u and along v.
    virtual float sampleWithDerivatives(float u, float v, float& du_out, float& dv_out) const = 0;

    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;
    virtual uint32_t channelCount() const = 0;

    // Every value toFloat can produce lies in [0, 1] (lets callers remove gamma by
    // table lookup).
    virtual bool hasOnlyUnitIntervalValues() const = 0;

    virtual bool hasAlpha() const { return false; }
    // New one-channel map of the alpha channel; null when the map has none.
    virtual RefPtr<Map2D> copyAlphaChannel() const { return RefPtr<Map2D>(); }
    // Every alpha equals the opaque alpha value exactly.
    virtual bool isAlphaAllOne() const { return false; }

    virtual RefPtr<Map2D> copyFirstChannel() const = 0;
    // One-channel float map of channel 0 with the gamma removed.
    virtual RefPtr<Map2D> copyFirstChannelLinear() const = 0;
    virtual RefPtr<Image> toImage() const = 0;
    // One-channel float map of the grey value, blurred.
    virtual RefPtr<Map2D> makeBlurredGreyMap(TaskManager& task_manager) const = 0;
    // Float map whose larger side is size pixels, aspect kept. is_linear_out tells
    // whether the result holds linear values.
    virtual RefPtr<Map2D> downsizeToFloatMap(int size, bool& is_linear_out) const = 0;
    // Three-channel map of the given size.
    virtual RefPtr<Map2D> resizeFiltered(int new_width, int new_height,
                                         TaskManager& task_manager) const = 0;

    // channels x bytes per component.
    virtual unsigned int bytesPerPixel() const = 0;
    // The gamma that the stored values carry.
    virtual float gamma() const = 0;
};
