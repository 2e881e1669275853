/*
 * Writes medium coefficients as XML and feeds them into a content hash. The three kinds follow one
 * pattern: an element named after the kind is opened and closed at the given depth, with its parts
 * one level deeper. writeXML and addToHash cover the same fields, so a field added to one belongs
 * in the other too.
 */
#include "api/materials/VolumeParam.h"

#include "api/scene/XMLWriter.h"
#include "foundation/XXH64Hasher.h"

namespace Vestra
{

ConstantVolumeParam::ConstantVolumeParam(const Reference<Spectrum>& spectrum_) : spectrum(spectrum_)
{
}

void ConstantVolumeParam::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions&) const
{
    writeOpenTag(stream, depth, "constant");
    // A null spectrum still produces the "constant" element, with nothing inside it.
    if (spectrum.nonNull())
        spectrum->writeXML(stream, depth + 1);
    writeCloseTag(stream, depth, "constant");
}

void ConstantVolumeParam::addToHash(XXH64Hasher& state) const
{
    if (spectrum.nonNull())
        spectrum->addToHash(state);
}

ShaderVolumeParam::ShaderVolumeParam(const Reference<ShaderInfo>& shader_info_,
                                     bool wavelength_dependent_)
    : shader_info(shader_info_), wavelength_dependent(wavelength_dependent_)
{
}

void ShaderVolumeParam::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const
{
    writeOpenTag(stream, depth, "shader");
    shader_info->writeXML(stream, depth + 1, options);
    writeBoolElement(stream, depth + 1, "wavelength_dependent", wavelength_dependent);
    writeCloseTag(stream, depth, "shader");
}

// The shader info goes in before the flag. The hash depends on the order of its input, so swapping
// the two calls changes the result.
void ShaderVolumeParam::addToHash(XXH64Hasher& state) const
{
    shader_info->addToHash(state);
    state.updateBool(wavelength_dependent);
}

VoxelVolumeParam::VoxelVolumeParam(const String& voxeldata_path_, bool wavelength_dependent_)
    : voxeldata_path(voxeldata_path_), wavelength_dependent(wavelength_dependent_)
{
}

void VoxelVolumeParam::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions&) const
{
    writeOpenTag(stream, depth, "voxel");
    writeStringElement(stream, depth + 1, "voxeldata_path", voxeldata_path);
    writeBoolElement(stream, depth + 1, "wavelength_dependent", wavelength_dependent);
    writeCloseTag(stream, depth, "voxel");
}

// Hashes the bytes of the path, not the contents of the file it names. An empty path leaves only
// the flag to hash.
void VoxelVolumeParam::addToHash(XXH64Hasher& state) const
{
    if (!voxeldata_path.empty())
        state.update(voxeldata_path.data(), voxeldata_path.size());
    state.updateBool(wavelength_dependent);
}

} // namespace Vestra
