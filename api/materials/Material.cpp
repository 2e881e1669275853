/*
 * Writes a material as XML, passes operations through its parameters and counts the textures they
 * use. writeXML and process do the shared work and hand over to the subclass through
 * writeMembersXML and doVisit. countTextureUses belongs to the subclass, which calls back into
 * countBaseTextureUses for the shared channels. The channel writers all end in one template, which
 * deals with null parameters and the order of texture records.
 */
#include "api/materials/Material.h"

#include "api/host/OStream.h"
#include "api/materials/PathCountMap.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/materials/TextureUseMap.h"
#include "api/scene/XMLWriter.h"

#include <algorithm>
#include <string>

namespace Vestra
{

namespace
{

void writeTagLine(OStream& stream, uint32_t depth, const std::string& text)
{
    stream.write(String(std::string(depth, '\t') + text + "\n"));
}

// For version-3.x readers a texture parameter only names its record by a running index, so
// the record itself must stand just before the channel element.
void writeHoistedTexture(OStream& stream, uint32_t depth, XMLWriteOptions& options,
                         const Texture* texture)
{
    if (options.targetVersion == 3 && texture)
        texture->writeXML(stream, depth + 1, options);
}

// The texture pointer must belong to param, or be null if param is no texture. With depth 2 the
// tags get three tabs and the parameter is told to write at 4. The texture record goes out before
// the opening tag, or it would land inside the channel instead of beside it.
template <class Param>
void writeChannel(OStream& stream, uint32_t depth, XMLWriteOptions& options, const char* name,
                  const Reference<Param>& param, const Texture* texture)
{
    if (param.isNull())
        return;
    writeHoistedTexture(stream, depth, options, texture);
    const std::string tag(name);
    writeTagLine(stream, depth + 1, "<" + tag + ">");
    param->writeXML(stream, depth + 2, options);
    writeTagLine(stream, depth + 1, "</" + tag + ">");
}

bool shaderInfoHasContent(const ShaderInfo& info)
{
    return info.params.size() > 0 || info.includes.size() > 0 || !info.shader.empty();
}

// Matches by address, so an equal parameter held in another object is still written. A null
// parameter gives false and is left to writeChannel. The two wavelength writers consult this list;
// the displacement and normal map writers do not.
bool isOmitted(const XMLWriteOptions& options, const void* param)
{
    const std::vector<const void*>* omitted = options.omittedParameters;
    return param != nullptr && omitted != nullptr &&
           std::find(omitted->begin(), omitted->end(), param) != omitted->end();
}

} // namespace

void writeDisplacementParamElement(OStream& stream, uint32_t depth, XMLWriteOptions& options,
                                   const char* name, const Reference<DisplacementParam>& param)
{
    const Texture* t = nullptr;
    if (param.nonNull() && param->getType() == 2)
        t = &static_cast<const TextureDisplacementParam*>(param.getPointer())->texture;
    writeChannel(stream, depth, options, name, param, t);
}

void writeWavelengthDependentParamElement(OStream& stream, uint32_t depth, XMLWriteOptions& options,
                                          const char* name,
                                          const Reference<WavelengthDependentParam>& param)
{
    // Leaving this early also drops the texture record, which would otherwise stand without the
    // channel that uses it.
    if (isOmitted(options, param.getPointer()))
        return;
    const Texture* t = nullptr;
    if (param.nonNull() && param->getType() == 2)
        t = &static_cast<const TextureWavelengthDependentParam*>(param.getPointer())->texture;
    writeChannel(stream, depth, options, name, param, t);
}

void writeWavelengthIndependentParamElement(OStream& stream, uint32_t depth,
                                            XMLWriteOptions& options, const char* name,
                                            const Reference<WavelengthIndependentParam>& param)
{
    if (isOmitted(options, param.getPointer()))
        return;
    const Texture* t = nullptr;
    if (param.nonNull() && param->getType() == 2)
        t = &static_cast<const TextureWavelengthIndependentParam*>(param.getPointer())->texture;
    writeChannel(stream, depth, options, name, param, t);
}

void writeNormalMapElement(OStream& stream, uint32_t depth, XMLWriteOptions& options,
                           const Reference<Vec3Param>& param)
{
    const Texture* t = nullptr;
    // The texture form of Vec3Param has code 1, whereas the displacement and wavelength families
    // use 2. The cast is unchecked, so the code must fit the family.
    if (param.nonNull() && param->getType() == 1)
        t = &static_cast<const TextureVec3Param*>(param.getPointer())->texture;
    writeChannel(stream, depth, options, "normal_map", param, t);
}

Material::Material()
    : layer(0), backface_emit(false), shadow_catcher(false), delta_emission(false),
      emission_sampling_factor(1.0)
{
}

// Runs after the subclass destructor, so the subclass's own parameters are already released when
// these go, in reverse order of declaration.
Material::~Material()
{
    normal_map.setNull();
    emission.setNull();
    base_emission.setNull();
    displacement.setNull();
    bump.setNull();
    shared_shader_info.setNull();
}

bool Material::references(const SceneNode*) const
{
    return false;
}

Vector<SceneNodeUID> Material::getReferencedUIDs() const
{
    return Vector<SceneNodeUID>();
}

void Material::collectTexturePaths(PathCountMap& map) const
{
    // The local map keeps scalar and colour uses apart; the loop merges them, so a path with 1
    // scalar and 2 colour uses adds 3 to the caller's count.
    TextureUseMap uses;
    countTextureUses(uses);
    for (const TextureUseMap::Entry& e : uses)
        map[e.path] += e.counts.scalar_uses + e.counts.colour_uses;
}

void Material::countBaseTextureUses(TextureUseMap& map) const
{
    if (bump.nonNull())
        bump->countTextureUses(map);
    if (displacement.nonNull())
        displacement->countTextureUses(map);
    if (base_emission.nonNull())
        base_emission->countTextureUses(map);
    if (emission.nonNull())
        emission->countTextureUses(map);
    if (normal_map.nonNull())
        normal_map->countTextureUses(map);
}

void Material::writeBaseChannels(OStream& stream, uint32_t depth, XMLWriteOptions& options) const
{
    writeDisplacementParamElement(stream, depth, options, "bump", bump);
    writeDisplacementParamElement(stream, depth, options, "displacement", displacement);
    writeWavelengthDependentParamElement(stream, depth, options, "base_emission", base_emission);
    writeWavelengthDependentParamElement(stream, depth, options, "emission", emission);
    writeNormalMapElement(stream, depth, options, normal_map);
}

// The shared shader info goes inside the type element, ahead of the class's members, and the flags
// follow the closing tag. writeMembersXML receives depth + 1 and adds one more for its children:
// with depth 1 the type tag has two tabs and a channel tag inside it three.
void Material::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const
{
    const std::string type_name = getTypeName().toStdString();
    writeTagLine(stream, depth + 1, "<" + type_name + ">");
    if (shared_shader_info.nonNull() && shaderInfoHasContent(*shared_shader_info))
    {
        writeOpenTag(stream, depth + 1, "shared_shader_info");
        shared_shader_info->writeXML(stream, depth + 2, options);
        writeCloseTag(stream, depth + 1, "shared_shader_info");
    }
    writeMembersXML(stream, depth + 1, options);
    writeTagLine(stream, depth + 1, "</" + type_name + ">");
    // Flags are written only when set, so a missing element stands for the constructor's false.
    if (backface_emit)
        writeBoolElement(stream, depth + 1, "backface_emit", true);
    if (shadow_catcher)
        writeBoolElement(stream, depth + 1, "shadow_catcher", true);
    if (delta_emission)
        writeBoolElement(stream, depth + 1, "delta_emission", true);
    // Only an exact 1.0, the constructor's value, is left out. The negated equality also lets a
    // NaN be written, since NaN never equals 1.0.
    if (!(emission_sampling_factor == 1.0))
        writeRealElement(stream, depth + 1, "emission_sampling_factor", emission_sampling_factor);
}

void Material::process(SceneNodeOperation& operation, SceneNode* owner)
{
    if (shared_shader_info.nonNull())
        shared_shader_info->process(operation);
    if (bump.nonNull())
        bump->process(operation);
    if (displacement.nonNull())
        displacement->process(operation);
    if (base_emission.nonNull())
        base_emission->process(operation);
    if (emission.nonNull())
        emission->process(operation);
    if (normal_map.nonNull())
        normal_map->process(operation);
    // The shared channels have been processed by now, so a doVisit handles just the class's own
    // parameters and medium and must not process those channels again.
    doVisit(operation, owner);
}

} // namespace Vestra
