#pragma once

#include "api/host/Reference.h"
#include "api/host/ThreadSafeRefCounted.h"

#include <cstdint>

namespace Vestra
{

class OStream;

// How the supersampled film is shrunk to the output size. Type codes are independent of the
// splat filters' (0 is the Gaussian here). Built complete and never changed.
class DownsizeFilter : public ThreadSafeRefCounted
{
public:
    static constexpr int32_t GAUSSIAN = 0;
    static constexpr int32_t MN_CUBIC = 1;
    static constexpr int32_t SHARP = 2;

    ~DownsizeFilter() override;
    virtual int32_t getType() const = 0;
    // The "downsize_filter" element at depth.
    virtual void writeXML(OStream& stream, uint32_t depth) const = 0;
    virtual Reference<DownsizeFilter> clone() const = 0;
};

typedef Reference<DownsizeFilter> DownsizeFilterRef;

class DownsizeFilterGaussian : public DownsizeFilter
{
public:
    ~DownsizeFilterGaussian() override;
    int32_t getType() const override { return GAUSSIAN; }
    void writeXML(OStream& stream, uint32_t depth) const override;
    DownsizeFilterRef clone() const override;
};

// Mitchell-Netravali cubic with B = blur, C = ring and the given support radius.
class DownsizeFilterMNCubic : public DownsizeFilter
{
public:
    DownsizeFilterMNCubic(double ring, double blur, double radius);
    ~DownsizeFilterMNCubic() override;
    int32_t getType() const override { return MN_CUBIC; }
    void writeXML(OStream& stream, uint32_t depth) const override;
    DownsizeFilterRef clone() const override;

    double ring;
    double blur;
    double radius;
};

class DownsizeFilterSharp : public DownsizeFilter
{
public:
    ~DownsizeFilterSharp() override;
    int32_t getType() const override { return SHARP; }
    void writeXML(OStream& stream, uint32_t depth) const override;
    DownsizeFilterRef clone() const override;
};

} // namespace Vestra
