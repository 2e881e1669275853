/*
 * Writes and copies the three downsize filters, each as a "downsize_filter" element around one
 * element for its kind. The Gaussian and sharp kinds have no parameters and share a helper; the
 * cubic writes its three numbers itself.
 */
#include "api/scene/DownsizeFilter.h"

#include "api/host/OStream.h"
#include "api/scene/XMLWriter.h"

namespace Vestra
{

namespace
{

// The kind becomes an empty tag, so this suits only filters without parameters.
void writeEmptyFilter(OStream& stream, uint32_t depth, const char* kind)
{
    writeOpenTag(stream, depth, "downsize_filter");
    writeEmptyTag(stream, depth + 1, kind);
    writeCloseTag(stream, depth, "downsize_filter");
}

} // namespace

DownsizeFilter::~DownsizeFilter() {}

DownsizeFilterGaussian::~DownsizeFilterGaussian() {}

void DownsizeFilterGaussian::writeXML(OStream& stream, uint32_t depth) const
{
    writeEmptyFilter(stream, depth, "gaussian");
}

DownsizeFilterRef DownsizeFilterGaussian::clone() const
{
    return DownsizeFilterRef(new DownsizeFilterGaussian());
}

// The order is ring, blur, radius. All three are doubles, so swapped arguments would compile
// unnoticed.
DownsizeFilterMNCubic::DownsizeFilterMNCubic(double ring_, double blur_, double radius_)
    : ring(ring_), blur(blur_), radius(radius_)
{
}

DownsizeFilterMNCubic::~DownsizeFilterMNCubic() {}

void DownsizeFilterMNCubic::writeXML(OStream& stream, uint32_t depth) const
{
    writeOpenTag(stream, depth, "downsize_filter");
    writeOpenTag(stream, depth + 1, "mn_cubic");
    // Blur is written before ring, the reverse of the constructor's order; the element names tell
    // the two apart.
    writeRealElement(stream, depth + 2, "blur", blur);
    writeRealElement(stream, depth + 2, "ring", ring);
    writeRealElement(stream, depth + 2, "radius", radius);
    writeCloseTag(stream, depth + 1, "mn_cubic");
    writeCloseTag(stream, depth, "downsize_filter");
}

DownsizeFilterRef DownsizeFilterMNCubic::clone() const
{
    return DownsizeFilterRef(new DownsizeFilterMNCubic(ring, blur, radius));
}

DownsizeFilterSharp::~DownsizeFilterSharp() {}

void DownsizeFilterSharp::writeXML(OStream& stream, uint32_t depth) const
{
    writeEmptyFilter(stream, depth, "sharp");
}

DownsizeFilterRef DownsizeFilterSharp::clone() const
{
    return DownsizeFilterRef(new DownsizeFilterSharp());
}

} // namespace Vestra
