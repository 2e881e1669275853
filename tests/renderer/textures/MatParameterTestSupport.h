/*
 * Supplies maps, texture coordinates and parameters with known answers for tests of material
 * parameters. Two builders fill real image maps from plain lists, one wrapper counts channel
 * samples on their way to another map, and a constant map returns its value without rounding. The
 * affine evaluator turns the element coordinates of a hit into texture coordinates with a fixed
 * Jacobian, so expected derivatives can be worked out by hand. The stub parameters take a kind
 * code and give neutral answers, and a test overrides only the methods it is about.
 */
#pragma once

#include "renderer/base/UVCoordEvaluator.h"
#include "renderer/textures/MatParameter.h"
#include "graphics/Image.h"
#include "graphics/ImageMap.h"
#include "graphics/Map2D.h"
#include "foundation/RefPtr.h"

#include <cstring>
#include <vector>

// The returned RefPtr takes over the new map, so callers have nothing to delete.
inline RefPtr<Map2D> makeFloatMap(uint32_t w, uint32_t h, uint32_t channels,
                                  const std::vector<float>& values)
{
    ImageMapFloat* map = new ImageMapFloat(w, h, channels);
    // getDataSize counts elements and not bytes, hence the factor. That many floats are read
    // whatever the length of values, so the list must cover the whole map, 192 entries for 8 x 8 x
    // 3.
    std::memcpy(map->getData(), values.data(), sizeof(float) * map->getDataSize());
    return RefPtr<Map2D>(map);
}

inline RefPtr<Map2D> makeUInt8Map(uint32_t w, uint32_t h, uint32_t channels,
                                  const std::vector<unsigned char>& values)
{
    ImageMapUInt8* map = new ImageMapUInt8(w, h, channels);
    // An element is one byte here, so the element count is already the size to copy. As above,
    // values must be long enough.
    std::memcpy(map->getData(), values.data(), map->getDataSize());
    return RefPtr<Map2D>(map);
}

// A map that counts the channel samples taken of it and otherwise answers as the map it wraps.
class CountingMap final : public Map2D
{
public:
    // Holds a reference to the inner map for its own lifetime. The inner map must not be null,
    // since the methods forward to it without a check.
    explicit CountingMap(const RefPtr<Map2D>& inner_) : inner(inner_), channel_samples(0) {}

    Colour3f getPixelColour(unsigned int x, unsigned int y) const override
    {
        return inner->getPixelColour(x, y);
    }
    float getPixelValue(unsigned int x, unsigned int y, unsigned int c) const override
    {
        return inner->getPixelValue(x, y, c);
    }
    Colour3f sampleColourBilinear(float u, float v) const override
    {
        return inner->sampleColourBilinear(u, v);
    }
    float sampleChannelBilinear(unsigned int c, float u, float v) const override
    {
        // Only this method counts. Colour and derivative look-ups pass through uncounted, and
        // reading three channels one by one adds 3.
        ++channel_samples;
        return inner->sampleChannelBilinear(c, u, v);
    }
    float sampleWithDerivatives(float u, float v, float& du, float& dv) const override
    {
        return inner->sampleWithDerivatives(u, v, du, dv);
    }
    uint32_t width() const override { return inner->width(); }
    uint32_t height() const override { return inner->height(); }
    uint32_t channelCount() const override { return inner->channelCount(); }
    bool hasOnlyUnitIntervalValues() const override { return inner->hasOnlyUnitIntervalValues(); }
    // The result is the inner map's own copy without a counter around it, so samples taken of it
    // are not counted here. The same holds for the other methods that return a map.
    RefPtr<Map2D> copyFirstChannel() const override { return inner->copyFirstChannel(); }
    RefPtr<Map2D> copyFirstChannelLinear() const override
    {
        return inner->copyFirstChannelLinear();
    }
    RefPtr<Image> toImage() const override { return inner->toImage(); }
    RefPtr<Map2D> makeBlurredGreyMap(TaskManager& tm) const override
    {
        return inner->makeBlurredGreyMap(tm);
    }
    RefPtr<Map2D> downsizeToFloatMap(int size, bool& is_linear_out) const override
    {
        return inner->downsizeToFloatMap(size, is_linear_out);
    }
    RefPtr<Map2D> resizeFiltered(int w, int h, TaskManager& tm) const override
    {
        return inner->resizeFiltered(w, h, tm);
    }
    unsigned int bytesPerPixel() const override { return inner->bytesPerPixel(); }
    float gamma() const override { return inner->gamma(); }

    RefPtr<Map2D> inner;
    // Mutable because sampling is const. It is a plain long, so sample from one thread at a time
    // when the count matters.
    mutable long channel_samples;
};

// Texture coordinates as an affine function of (alpha, beta): uv = uv0 + J (alpha, beta).
class AffineUVEvaluator final : public UVCoordEvaluator
{
public:
    AffineUVEvaluator(const Vec2f& uv0_, const Matrix2f& J_) : uv0(uv0_), J(J_) {}

    Vec2f getTexCoords(const HitInfo& hitinfo, unsigned int texcoord_set) const override
    {
        (void)texcoord_set;
        const Vec2f& ab = hitinfo.sub_elem_coords;
        // J is stored row by row. With uv0 = (0.1, 0.2), J = (2, 0, 0, 0.5) and (alpha, beta) =
        // (0.3, 0.6) this gives (0.7, 0.5). The coordinate set is ignored, so all sets give the
        // same answer.
        return Vec2f(uv0.x + J.e[0] * ab.x + J.e[1] * ab.y, uv0.y + J.e[2] * ab.x + J.e[3] * ab.y);
    }
    Vec2f getTexCoordPartialDerivs(const HitInfo& hitinfo, unsigned int texcoord_set,
                                   Matrix2f& duv_dalphabeta_out) const override
    {
        // The Jacobian of an affine function is its matrix, so it does not depend on the hit. The
        // order is du/dalpha, du/dbeta, dv/dalpha, dv/dbeta.
        duv_dalphabeta_out = J;
        return getTexCoords(hitinfo, texcoord_set);
    }
    void getPosAndGeomNormal(const HitInfo& hitinfo, Vec4f& pos, float& err,
                             Vec4f& N) const override
    {
        (void)hitinfo;
        // A fixed point at the origin with no position error and the normal +z; w is 1 for the
        // point and 0 for the direction.
        pos = Vec4f(0, 0, 0, 1);
        err = 0;
        N = Vec4f(0, 0, 1, 0);
    }

    Vec2f uv0;
    Matrix2f J;
};

// A map that answers one value everywhere, in every channel, so that look-ups see exactly that
// value (bilinear blends of equal texels need not be exact).
class ConstantMap final : public Map2D
{
public:
    ConstantMap(float value_, bool unit_interval_) : value(value_), unit_interval(unit_interval_) {}

    // Coordinates and channel are ignored throughout, so values out of range get the same answer.
    Colour3f getPixelColour(unsigned int, unsigned int) const override { return Colour3f(value); }
    float getPixelValue(unsigned int, unsigned int, unsigned int) const override { return value; }
    Colour3f sampleColourBilinear(float, float) const override { return Colour3f(value); }
    float sampleChannelBilinear(unsigned int, float, float) const override { return value; }
    float sampleWithDerivatives(float, float, float& du, float& dv) const override
    {
        du = dv = 0.f;
        return value;
    }
    uint32_t width() const override { return 1; }
    uint32_t height() const override { return 1; }
    uint32_t channelCount() const override { return 3; }
    bool hasOnlyUnitIntervalValues() const override { return unit_interval; }
    // This and the other conversions return a null pointer, so the map only suits code that
    // samples it and does not copy, blur or resize it.
    RefPtr<Map2D> copyFirstChannel() const override { return RefPtr<Map2D>(); }
    RefPtr<Map2D> copyFirstChannelLinear() const override { return RefPtr<Map2D>(); }
    RefPtr<Image> toImage() const override { return RefPtr<Image>(); }
    RefPtr<Map2D> makeBlurredGreyMap(TaskManager&) const override { return RefPtr<Map2D>(); }
    RefPtr<Map2D> downsizeToFloatMap(int, bool&) const override { return RefPtr<Map2D>(); }
    RefPtr<Map2D> resizeFiltered(int, int, TaskManager&) const override { return RefPtr<Map2D>(); }
    // Three channels of one byte or of four, in line with what the flag claims.
    unsigned int bytesPerPixel() const override { return unit_interval ? 3 : 12; }
    float gamma() const override { return 1.f; }

    // May exceed 1 if unit_interval is false. With true it should stay within [0, 1], which is not
    // checked here.
    float value;
    bool unit_interval; // as an 8-bit map when true, a float map when false
};

// A displacement parameter of a chosen kind code that is 0 everywhere and not constant, whose
// GPU record is the default one; tests derive the GPU or hashing side they need.
class StubDisplaceParameter : public DisplaceMatParameter
{
public:
    // The code goes straight to the base class, so a test can present any kind without building
    // the real parameter and its data.
    explicit StubDisplaceParameter(int32_t kind_) : DisplaceMatParameter(kind_) {}
    float evaluate(const DisplaceEvalContext&) const override { return 0.f; }
    void evaluateDerivs(const DisplaceEvalContext&, float& a, float& b) const override
    {
        a = b = 0.f;
    }
    bool exceedsErrorThreshold(const DUErrorQuery&) const override { return false; }
    // False even though evaluate gives 0, so code that leaves out zero displacement still has to
    // handle this one.
    bool isZero() const override { return false; }
    bool isConstant() const override { return false; }
    // Only there to complete the interface: isConstant is false, so callers should not ask for it.
    float getConstantValue() const override { return 0.f; }
    GPUDisplaceParamData getGPUData(GPUDataContext&) const override
    {
        return GPUDisplaceParamData();
    }
};

// A normal-map parameter of a chosen kind code giving +z everywhere, with the default GPU record.
class StubVec3Parameter : public Vec3MatParameter
{
public:
    explicit StubVec3Parameter(int32_t kind_) : Vec3MatParameter(kind_) {}
    Vec4f evaluate(ThreadContext&, const HitInfo&, const UVCoordEvaluator&, const Vec4f&,
                   const Vec4f*, const Vec4f*) const override
    {
        // A direction, so w is 0. The hit, the evaluator and the pointers are not read, and a test
        // may pass null for them.
        return Vec4f(0.f, 0.f, 1.f, 0.f);
    }
    GPUVec3ParamData getGPUData(GPUDataContext&) const override { return GPUVec3ParamData(); }
};
