/*
 * Implements writing, visiting, texture counting and copying for wavelength-dependent channels.
 * The shader and texture kinds pass most of this work to ParamCommon, so their XML and copying
 * rules live there, while the constant kind handles its spectrum itself. clone returns a separate
 * parameter object through the base type, so a caller can copy a channel without knowing its kind.
 */
#include "api/materials/WavelengthDependentParam.h"

#include "api/materials/ParamCommon.h"
#include "api/materials/TextureUseMap.h"
#include "api/scene/XMLWriter.h"

namespace Vestra
{

ConstantWavelengthDependentParam::ConstantWavelengthDependentParam(
    const Reference<Spectrum>& spectrum_)
    : spectrum(spectrum_)
{
}

void ConstantWavelengthDependentParam::writeXML(OStream& stream, uint32_t depth,
                                                XMLWriteOptions&) const
{
    writeOpenTag(stream, depth, "constant");
    if (spectrum.nonNull())
        spectrum->writeXML(stream, depth + 1);
    writeCloseTag(stream, depth, "constant");
}

Reference<WavelengthDependentParam> ConstantWavelengthDependentParam::clone() const
{
    // The null test comes first because clone is called through the reference. A null spectrum
    // gives a copy whose spectrum is also null.
    return Reference<WavelengthDependentParam>(new ConstantWavelengthDependentParam(
        spectrum.nonNull() ? spectrum->clone() : Reference<Spectrum>()));
}

ShaderWavelengthDependentParam::ShaderWavelengthDependentParam(
    const Reference<ShaderInfo>& shader_info_)
    : shader_info(shader_info_)
{
}

void ShaderWavelengthDependentParam::writeXML(OStream& stream, uint32_t depth,
                                              XMLWriteOptions& options) const
{
    ParamCommon::writeShaderXML(stream, depth, options, *shader_info);
}

void ShaderWavelengthDependentParam::process(SceneNodeOperation& operation)
{
    shader_info->process(operation);
}

void ShaderWavelengthDependentParam::countTextureUses(TextureUseMap& map) const
{
    ParamCommon::countShaderTextureUses(*shader_info, map);
}

Reference<WavelengthDependentParam> ShaderWavelengthDependentParam::clone() const
{
    // Cloning the shader info keeps the copy from sharing this parameter's shader_info object.
    return Reference<WavelengthDependentParam>(
        new ShaderWavelengthDependentParam(ParamCommon::cloneShaderInfo(*shader_info)));
}

void TextureWavelengthDependentParam::writeXML(OStream& stream, uint32_t depth,
                                               XMLWriteOptions& options) const
{
    ParamCommon::writeTextureXML(stream, depth, options, texture);
}

void TextureWavelengthDependentParam::process(SceneNodeOperation& operation)
{
    ParamCommon::processTexture(operation, texture);
}

void TextureWavelengthDependentParam::countTextureUses(TextureUseMap& map) const
{
    // Counted under the texture's path as a colour use. The wavelength-independent texture
    // parameter raises scalar_uses instead, so one path used in both roles keeps separate counts.
    map[texture.path].colour_uses += 1;
}

Reference<WavelengthDependentParam> TextureWavelengthDependentParam::clone() const
{
    TextureWavelengthDependentParam* p = new TextureWavelengthDependentParam();
    // The reference takes hold of the new object before the texture is assigned, so the object is
    // released if the assignment throws. The raw pointer is kept because the base type has no
    // texture member.
    Reference<WavelengthDependentParam> ref(p);
    p->texture = texture;
    return ref;
}

} // namespace Vestra
