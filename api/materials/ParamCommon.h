#pragma once

#include "api/host/Reference.h"

#include <cstdint>

namespace Vestra
{

class OStream;
class SceneNodeOperation;
class ShaderInfo;
class Texture;
class TextureUseMap;
struct XMLWriteOptions;

// What the shader and texture variants of every parameter family do alike.
namespace ParamCommon
{

// "shader" at depth holding the shader info's children, two levels deeper.
void writeShaderXML(OStream& stream, uint32_t depth, const XMLWriteOptions& options,
                    const ShaderInfo& shader_info);

// The full record, or for version-3.x readers a "texture_index" referring to the record the
// material writes ahead of the channel; the latter advances options.textureCounter.
void writeTextureXML(OStream& stream, uint32_t depth, XMLWriteOptions& options,
                     const Texture& texture);

// Collects or replaces the texture's path, the empty path included.
void processTexture(SceneNodeOperation& operation, Texture& texture);

// One colour use per texture record of the shader info, duplicates included.
void countShaderTextureUses(const ShaderInfo& shader_info, TextureUseMap& map);

// A new shader info from the parts of this one: parameters cloned, textures copied.
Reference<ShaderInfo> cloneShaderInfo(const ShaderInfo& shader_info);

} // namespace ParamCommon

} // namespace Vestra
