#pragma once

#include "api/host/Reference.h"
#include "api/host/ThreadSafeRefCounted.h"

#include <cstdint>

namespace Vestra
{

class OStream;

// The colour scale of one light layer. Built complete and never changed, so layer settings
// and their copies may share one scale.
class LayerScale : public ThreadSafeRefCounted
{
public:
    static constexpr int32_t BLACK_BODY = 0;
    static constexpr int32_t RGB = 1;
    static constexpr int32_t XYZ = 2;

    ~LayerScale() override;
    // The scale's element ("blackbody", "rgb" or "xyz") at depth.
    virtual void writeXML(OStream& stream, uint32_t depth) const = 0;
    virtual int32_t getType() const = 0;
    virtual Reference<LayerScale> clone() const = 0;
};

typedef Reference<LayerScale> LayerScaleRef;

// The colour of a black body at the temperature (kelvin), times the gain.
class BlackBodyLayerScale : public LayerScale
{
public:
    BlackBodyLayerScale(double temperature, double gain);
    ~BlackBodyLayerScale() override;
    void writeXML(OStream& stream, uint32_t depth) const override;
    int32_t getType() const override { return BLACK_BODY; }
    LayerScaleRef clone() const override;

    double temperature;
    double gain;
};

class RGBLayerScale : public LayerScale
{
public:
    RGBLayerScale(double r, double g, double b, double gain);
    ~RGBLayerScale() override;
    void writeXML(OStream& stream, uint32_t depth) const override;
    int32_t getType() const override { return RGB; }
    LayerScaleRef clone() const override;

    double rgb[3];
    double gain;
};

class XYZLayerScale : public LayerScale
{
public:
    XYZLayerScale(double x, double y, double z, double gain);
    ~XYZLayerScale() override;
    void writeXML(OStream& stream, uint32_t depth) const override;
    int32_t getType() const override { return XYZ; }
    LayerScaleRef clone() const override;

    double xyz[3];
    double gain;
};

} // namespace Vestra
