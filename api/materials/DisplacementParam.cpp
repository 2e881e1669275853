/*
 * Writes, visits, counts and clones the three kinds of displacement parameter: a constant, a
 * shader and a texture. The constant formats its own XML, while the other two leave most of the
 * work to ParamCommon, so they share its handling of shaders and textures. Clones are new
 * parameter objects, but a cloned texture still shares its generator.
 */
#include "api/materials/DisplacementParam.h"

#include "api/host/OStream.h"
#include "api/materials/ParamCommon.h"
#include "api/materials/TextureUseMap.h"
#include "api/scene/XMLWriter.h"
#include "foundation/StringUtils.h"

#include <string>

namespace Vestra
{

ConstantDisplacementParam::ConstantDisplacementParam(double value_) : value(value_) {}

void ConstantDisplacementParam::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions&) const
{
    writeOpenTag(stream, depth, "constant");
    // The number sits one level inside its tag: a depth of 2 gives three tabs.
    std::string line(depth + 1, '\t');
    line += StringUtils::doubleToString(value);
    line += '\n';
    stream.write(String(line));
    writeCloseTag(stream, depth, "constant");
}

Reference<DisplacementParam> ConstantDisplacementParam::clone() const
{
    return Reference<DisplacementParam>(new ConstantDisplacementParam(value));
}

// The reference must not be null, because the methods below dereference it unchecked.
ShaderDisplacementParam::ShaderDisplacementParam(const Reference<ShaderInfo>& shader_info_)
    : shader_info(shader_info_)
{
}

void ShaderDisplacementParam::writeXML(OStream& stream, uint32_t depth,
                                       XMLWriteOptions& options) const
{
    ParamCommon::writeShaderXML(stream, depth, options, *shader_info);
}

void ShaderDisplacementParam::process(SceneNodeOperation& operation)
{
    shader_info->process(operation);
}

void ShaderDisplacementParam::countTextureUses(TextureUseMap& map) const
{
    ParamCommon::countShaderTextureUses(*shader_info, map);
}

Reference<DisplacementParam> ShaderDisplacementParam::clone() const
{
    return Reference<DisplacementParam>(
        new ShaderDisplacementParam(ParamCommon::cloneShaderInfo(*shader_info)));
}

void TextureDisplacementParam::writeXML(OStream& stream, uint32_t depth,
                                        XMLWriteOptions& options) const
{
    ParamCommon::writeTextureXML(stream, depth, options, texture);
}

void TextureDisplacementParam::process(SceneNodeOperation& operation)
{
    ParamCommon::processTexture(operation, texture);
}

void TextureDisplacementParam::countTextureUses(TextureUseMap& map) const
{
    // Counted per path, so parameters that use the same path add to one scalar count.
    map[texture.path].scalar_uses += 1;
}

Reference<DisplacementParam> TextureDisplacementParam::clone() const
{
    TextureDisplacementParam* p = new TextureDisplacementParam();
    // Takes ownership before the assignment below, so the new object is released if copying the
    // texture throws.
    Reference<DisplacementParam> ref(p);
    p->texture = texture; // assignment shares the generator
    return ref;
}

} // namespace Vestra
