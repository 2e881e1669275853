/*
 * Writes and copies the splat filters. Each filter becomes a splat_filter element around one
 * element named after its kind; three kinds have no parameters and share a helper for this, while
 * the cubic one adds its two numbers.
 */
#include "api/scene/SplatFilter.h"

#include "api/host/OStream.h"
#include "api/scene/XMLWriter.h"

namespace Vestra
{

namespace
{

// The kind is conveyed by the inner tag's name alone, so that name must differ for each filter.
void writeEmptyFilter(OStream& stream, uint32_t depth, const char* kind)
{
    writeOpenTag(stream, depth, "splat_filter");
    writeEmptyTag(stream, depth + 1, kind);
    writeCloseTag(stream, depth, "splat_filter");
}

} // namespace

SplatFilter::~SplatFilter() {}

SplatFilterFastBox::~SplatFilterFastBox() {}

void SplatFilterFastBox::writeXML(OStream& stream, uint32_t depth) const
{
    writeEmptyFilter(stream, depth, "fastbox");
}

SplatFilterRef SplatFilterFastBox::clone() const
{
    return SplatFilterRef(new SplatFilterFastBox());
}

SplatFilterRadial::~SplatFilterRadial() {}

void SplatFilterRadial::writeXML(OStream& stream, uint32_t depth) const
{
    writeEmptyFilter(stream, depth, "radial");
}

SplatFilterRef SplatFilterRadial::clone() const
{
    return SplatFilterRef(new SplatFilterRadial());
}

// The order is ring, then blur, the reverse of the order in the XML. Both are doubles, so the
// compiler does not notice a swap.
SplatFilterMNCubic::SplatFilterMNCubic(double ring_, double blur_) : ring(ring_), blur(blur_) {}

SplatFilterMNCubic::~SplatFilterMNCubic() {}

void SplatFilterMNCubic::writeXML(OStream& stream, uint32_t depth) const
{
    writeOpenTag(stream, depth, "splat_filter");
    writeOpenTag(stream, depth + 1, "mn_cubic");
    writeRealElement(stream, depth + 2, "blur", blur);
    writeRealElement(stream, depth + 2, "ring", ring);
    writeCloseTag(stream, depth + 1, "mn_cubic");
    writeCloseTag(stream, depth, "splat_filter");
}

SplatFilterRef SplatFilterMNCubic::clone() const
{
    // Passes the arguments in the constructor's order.
    return SplatFilterRef(new SplatFilterMNCubic(ring, blur));
}

SplatFilterBox::~SplatFilterBox() {}

void SplatFilterBox::writeXML(OStream& stream, uint32_t depth) const
{
    writeEmptyFilter(stream, depth, "box");
}

SplatFilterRef SplatFilterBox::clone() const
{
    return SplatFilterRef(new SplatFilterBox());
}

} // namespace Vestra
