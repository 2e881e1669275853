/*
 * Passes the work of vector channels on to their shader info or texture, largely through
 * ParamCommon.
 */
#include "api/materials/Vec3Param.h"

#include "api/host/OStream.h"
#include "api/materials/ParamCommon.h"
#include "api/materials/TextureUseMap.h"
#include "api/scene/XMLWriter.h"

namespace Vestra
{

// shader_info_ must not be null: the methods below dereference it without a test.
ShaderVec3Param::ShaderVec3Param(const Reference<ShaderInfo>& shader_info_)
    : shader_info(shader_info_)
{
}

void ShaderVec3Param::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const
{
    ParamCommon::writeShaderXML(stream, depth, options, *shader_info);
}

void ShaderVec3Param::process(SceneNodeOperation& operation)
{
    shader_info->process(operation);
}

void ShaderVec3Param::countTextureUses(TextureUseMap& map) const
{
    ParamCommon::countShaderTextureUses(*shader_info, map);
}

Reference<Vec3Param> ShaderVec3Param::clone() const
{
    return Reference<Vec3Param>(new ShaderVec3Param(ParamCommon::cloneShaderInfo(*shader_info)));
}

void TextureVec3Param::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const
{
    ParamCommon::writeTextureXML(stream, depth, options, texture);
}

void TextureVec3Param::process(SceneNodeOperation& operation)
{
    ParamCommon::processTexture(operation, texture);
}

void TextureVec3Param::countTextureUses(TextureUseMap& map) const
{
    // operator[] adds the path with zero counts if it is new, so a first use ends at 1. A vector
    // channel is counted as a colour use.
    map[texture.path].colour_uses += 1;
}

Reference<Vec3Param> TextureVec3Param::clone() const
{
    // The typed pointer is kept because texture is not reachable through Reference<Vec3Param>. ref
    // holds the object before the assignment, so it is released should that throw.
    TextureVec3Param* p = new TextureVec3Param();
    Reference<Vec3Param> ref(p);
    p->texture = texture; // assignment shares the generator
    return ref;
}

} // namespace Vestra
