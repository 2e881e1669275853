#pragma once

#include "api/host/Reference.h"
#include "api/host/ThreadSafeRefCounted.h"

#include <cstdint>

namespace Vestra
{

class OStream;

// How samples are splatted into the film. Built complete and never changed: a front end that
// wants another filter stores a new object.
class SplatFilter : public ThreadSafeRefCounted
{
public:
    static constexpr int32_t FAST_BOX = 0;
    static constexpr int32_t RADIAL = 1;
    static constexpr int32_t MN_CUBIC = 2;
    static constexpr int32_t BOX = 3;

    ~SplatFilter() override;
    virtual int32_t getType() const = 0;
    // The "splat_filter" element at depth.
    virtual void writeXML(OStream& stream, uint32_t depth) const = 0;
    virtual Reference<SplatFilter> clone() const = 0;
};

typedef Reference<SplatFilter> SplatFilterRef;

class SplatFilterFastBox : public SplatFilter
{
public:
    ~SplatFilterFastBox() override;
    int32_t getType() const override { return FAST_BOX; }
    void writeXML(OStream& stream, uint32_t depth) const override;
    SplatFilterRef clone() const override;
};

class SplatFilterRadial : public SplatFilter
{
public:
    ~SplatFilterRadial() override;
    int32_t getType() const override { return RADIAL; }
    void writeXML(OStream& stream, uint32_t depth) const override;
    SplatFilterRef clone() const override;
};

// Mitchell-Netravali cubic: blur and ring are its B and C parameters.
class SplatFilterMNCubic : public SplatFilter
{
public:
    SplatFilterMNCubic(double ring, double blur);
    ~SplatFilterMNCubic() override;
    int32_t getType() const override { return MN_CUBIC; }
    void writeXML(OStream& stream, uint32_t depth) const override;
    SplatFilterRef clone() const override;

    double ring;
    double blur;
};

class SplatFilterBox : public SplatFilter
{
public:
    ~SplatFilterBox() override;
    int32_t getType() const override { return BOX; }
    void writeXML(OStream& stream, uint32_t depth) const override;
    SplatFilterRef clone() const override;
};

} // namespace Vestra
