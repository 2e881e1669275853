/*
 * Writes, copies and hashes the three aperture kinds. Hashing starts in getHash, which feeds the
 * type code and then lets the kind append its own fields through a virtual call. A field added to
 * a kind has to go into its writeXML, clone and appendHashData alike, or it is lost on saving or
 * copying, or its changes go unnoticed by the hash.
 */
#include "api/scene/ApertureShape.h"

#include "api/scene/XMLWriter.h"
#include "foundation/XXH64Hasher.h"

namespace Vestra
{

uint64_t ApertureShape::getHash(const ApertureShape& shape)
{
    XXH64Hasher state(1);
    // The type code keeps kinds with the same field data apart. Its width is fixed by the casts,
    // so it does not depend on getType's return type.
    state.updateValue(static_cast<uint64_t>(static_cast<int64_t>(shape.getType())));
    shape.appendHashData(state);
    return state.digest();
}

void ApertureCircular::writeXML(OStream& stream, uint32_t depth, const XMLWriteOptions&) const
{
    writeOpenTag(stream, depth, "aperture_shape");
    writeEmptyTag(stream, depth + 1, "circular");
    writeCloseTag(stream, depth, "aperture_shape");
}

Reference<ApertureShape> ApertureCircular::clone() const
{
    return Reference<ApertureShape>(new ApertureCircular());
}

// There are no fields to add, so all circular apertures share one hash, that of type code 0.
void ApertureCircular::appendHashData(XXH64Hasher&) const {}

ApertureGenerated::ApertureGenerated(int32_t num_blades_, double blade_offset_,
                                     double blade_curvature_radius_, double start_angle_)
    : num_blades(num_blades_), blade_offset(blade_offset_),
      blade_curvature_radius(blade_curvature_radius_), start_angle(start_angle_)
{
}

void ApertureGenerated::writeXML(OStream& stream, uint32_t depth, const XMLWriteOptions&) const
{
    writeOpenTag(stream, depth, "aperture_shape");
    writeOpenTag(stream, depth + 1, "generated");
    writeIntElement(stream, depth + 2, "num_blades", num_blades);
    writeRealElement(stream, depth + 2, "blade_offset", blade_offset);
    writeRealElement(stream, depth + 2, "blade_curvature_radius", blade_curvature_radius);
    writeRealElement(stream, depth + 2, "start_angle", start_angle);
    writeCloseTag(stream, depth + 1, "generated");
    writeCloseTag(stream, depth, "aperture_shape");
}

Reference<ApertureShape> ApertureGenerated::clone() const
{
    return Reference<ApertureShape>(
        new ApertureGenerated(num_blades, blade_offset, blade_curvature_radius, start_angle));
}

void ApertureGenerated::appendHashData(XXH64Hasher& state) const
{
    // XXH64 depends on the order of its input, so reordering these calls changes the hash of an
    // unchanged shape.
    state.updateValue(num_blades);
    state.updateValue(blade_offset);
    state.updateValue(blade_curvature_radius);
    state.updateValue(start_angle);
}

ApertureImage::ApertureImage(const String& path_) : path(path_) {}

void ApertureImage::writeXML(OStream& stream, uint32_t depth, const XMLWriteOptions& options) const
{
    writeOpenTag(stream, depth, "aperture_shape");
    writeOpenTag(stream, depth + 1, "image");
    writePathElement(stream, depth + 2, "path", path, options);
    writeCloseTag(stream, depth + 1, "image");
    writeCloseTag(stream, depth, "aperture_shape");
}

Reference<ApertureShape> ApertureImage::clone() const
{
    return Reference<ApertureShape>(new ApertureImage(path));
}

void ApertureImage::appendHashData(XXH64Hasher& state) const
{
    // An empty path adds nothing, leaving the hash of type code 2 alone. The path's text is
    // hashed, not the image's contents.
    if (!path.empty())
        state.update(path.data(), path.size());
}

} // namespace Vestra
