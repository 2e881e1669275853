/*
 * Does the work that shader and texture parameters share: XML output, path handling, use counting
 * and cloning. The functions keep no state of their own; what carries over between calls lives in
 * the caller's options, operation or map.
 */
#include "api/materials/ParamCommon.h"

#include "api/scene/SceneNodeOperation.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/Texture.h"
#include "api/materials/TextureUseMap.h"
#include "api/scene/XMLWriter.h"

namespace Vestra
{

namespace ParamCommon
{

void writeShaderXML(OStream& stream, uint32_t depth, const XMLWriteOptions& options,
                    const ShaderInfo& shader_info)
{
    writeOpenTag(stream, depth, "shader");
    shader_info.writeXML(stream, depth + 1, options);
    writeCloseTag(stream, depth, "shader");
}

void writeTextureXML(OStream& stream, uint32_t depth, XMLWriteOptions& options,
                     const Texture& texture)
{
    // Version 3 alone takes the short form; other targets get the full record and leave the
    // counter alone.
    if (options.targetVersion != 3)
    {
        texture.writeXML(stream, depth, options);
        return;
    }
    writeOpenTag(stream, depth, "texture");
    // Written before the increment: a counter of 4 writes 4 and leaves 5, so channels must be
    // written in the order of their records.
    writeIntElement(stream, depth + 1, "texture_index", options.textureCounter);
    ++options.textureCounter;
    writeCloseTag(stream, depth, "texture");
}

void processTexture(SceneNodeOperation& operation, Texture& texture)
{
    if (operation.opCode == SceneNodeOperation::CollectDependencies)
        operation.dependencies.push_back(texture.path);
    else if (operation.opCode == SceneNodeOperation::ReplacePaths)
        texture.path = SceneNodeOperation::getNewPath(operation.pathMap, texture.path);
}

void countShaderTextureUses(const ShaderInfo& shader_info, TextureUseMap& map)
{
    for (const Texture& t : shader_info.textures)
        map[t.path].colour_uses += 1;
}

Reference<ShaderInfo> cloneShaderInfo(const ShaderInfo& s)
{
    return Reference<ShaderInfo>(new ShaderInfo(s.params, s.includes, s.textures, s.shader));
}

} // namespace ParamCommon

} // namespace Vestra
