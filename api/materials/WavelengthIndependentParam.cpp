/*
 * Implements writing, visiting, texture counting and copying for scalar channels. The constant
 * form deals with a plain number, while the shader and texture forms hand their XML output to
 * ParamCommon. Visiting goes to the shader info itself or to ParamCommon::processTexture, and
 * texture uses are recorded as scalar rather than colour uses.
 */
#include "api/materials/WavelengthIndependentParam.h"

#include "api/host/OStream.h"
#include "api/materials/ParamCommon.h"
#include "api/materials/TextureUseMap.h"
#include "api/scene/XMLWriter.h"

namespace Vestra
{

ConstantWavelengthIndependentParam::ConstantWavelengthIndependentParam(double value_)
    : value(value_)
{
}

void ConstantWavelengthIndependentParam::writeXML(OStream& stream, uint32_t depth,
                                                  XMLWriteOptions&) const
{
    // One level deeper than the other families' "constant" elements, as documents have it.
    writeRealElement(stream, depth + 1, "constant", value);
}

Reference<WavelengthIndependentParam> ConstantWavelengthIndependentParam::clone() const
{
    // The number is copied by value, so the clone shares nothing with the original.
    return Reference<WavelengthIndependentParam>(new ConstantWavelengthIndependentParam(value));
}

ShaderWavelengthIndependentParam::ShaderWavelengthIndependentParam(
    const Reference<ShaderInfo>& shader_info_)
    : shader_info(shader_info_)
{
}

void ShaderWavelengthIndependentParam::writeXML(OStream& stream, uint32_t depth,
                                                XMLWriteOptions& options) const
{
    // The shader info is dereferenced here without a test, so it must have been set at
    // construction.
    ParamCommon::writeShaderXML(stream, depth, options, *shader_info);
}

void ShaderWavelengthIndependentParam::process(SceneNodeOperation& operation)
{
    shader_info->process(operation);
}

void ShaderWavelengthIndependentParam::countTextureUses(TextureUseMap& map) const
{
    // A shader has no single path to count, so its texture uses are gathered from the shader info.
    ParamCommon::countShaderTextureUses(*shader_info, map);
}

Reference<WavelengthIndependentParam> ShaderWavelengthIndependentParam::clone() const
{
    // The copy gets its own shader info, so replacing or processing the one it holds does not
    // touch this parameter's object.
    return Reference<WavelengthIndependentParam>(
        new ShaderWavelengthIndependentParam(ParamCommon::cloneShaderInfo(*shader_info)));
}

void TextureWavelengthIndependentParam::writeXML(OStream& stream, uint32_t depth,
                                                 XMLWriteOptions& options) const
{
    ParamCommon::writeTextureXML(stream, depth, options, texture);
}

void TextureWavelengthIndependentParam::process(SceneNodeOperation& operation)
{
    ParamCommon::processTexture(operation, texture);
}

void TextureWavelengthIndependentParam::countTextureUses(TextureUseMap& map) const
{
    // Adds one for this parameter. Two scalar channels with the same texture path add two scalar
    // uses to that path and leave colour_uses alone.
    map[texture.path].scalar_uses += 1;
}

Reference<WavelengthIndependentParam> TextureWavelengthIndependentParam::clone() const
{
    TextureWavelengthIndependentParam* p = new TextureWavelengthIndependentParam();
    // Ownership is taken before the assignment below, so a throw there does not leak the object.
    Reference<WavelengthIndependentParam> ref(p);
    p->texture = texture; // assignment shares the generator
    return ref;
}

} // namespace Vestra
