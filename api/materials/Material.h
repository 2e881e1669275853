#pragma once

#include "api/materials/DisplacementParam.h"
#include "api/host/Reference.h"
#include "api/scene/SceneNode.h"
#include "api/materials/ShaderInfo.h"
#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"
#include "api/materials/Vec3Param.h"
#include "api/host/Vector.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"

#include <cstdint>

namespace Vestra
{

class OStream;
class PathCountMap;
class SceneNode;
class SceneNodeOperation;
class TextureUseMap;
struct XMLWriteOptions;

// The scene-description form of a material: the channels every material shares, plus what
// each class adds. Told apart by getType (codes below); fields are filled directly by their
// creators.
class Material : public ThreadSafeRefCounted
{
public:
    enum TypeCode : int32_t
    {
        Blend = 0,
        Diffuse = 1,
        DiffuseTransmitterType = 2,
        Null = 3,
        OrenNayar = 4,
        Phong = 5,
        Specular = 6,
        GlossyTransparentType = 7,
        ExitPortal = 8,
        Sum = 9,
        SunSky = 10,
        Coating = 11,
        DoubleSidedThin = 12,
        Measured = 13,
        FastSSS = 14
    };

    Material();
    ~Material() override;

    virtual String getTypeName() const = 0;
    virtual int32_t getType() const = 0;
    virtual uint32_t getMaxLayerIndex() const { return 0; }
    // The class's own part of process.
    virtual void doVisit(SceneNodeOperation& operation, SceneNode* owner) = 0;
    virtual bool references(const SceneNode* node) const;
    virtual Vector<SceneNodeUID> getReferencedUIDs() const;
    virtual void countTextureUses(TextureUseMap& map) const = 0;
    virtual bool hasDisplacement() const = 0;
    // The class's children inside its type element, at depth + 1.
    virtual void writeMembersXML(OStream& stream, uint32_t depth,
                                 XMLWriteOptions& options) const = 0;

    // Adds one to the count of every texture path the material's own parameters use, each
    // use counted once (a texture sampled by two channels counts two).
    void collectTexturePaths(PathCountMap& map) const;

    // Everything inside the holder's element after its "uid" and "name": the type element at
    // depth + 1, then the flags and the sampling factor beside it.
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const;
    // Shared shader info, then the five shared channels, then doVisit.
    void process(SceneNodeOperation& operation, SceneNode* owner);

    String name;
    Reference<ShaderInfo> shared_shader_info;
    Reference<DisplacementParam> bump;
    Reference<DisplacementParam> displacement;
    Reference<WavelengthDependentParam> base_emission;
    Reference<WavelengthDependentParam> emission;
    Reference<Vec3Param> normal_map;
    uint32_t layer;
    bool backface_emit;
    bool shadow_catcher;
    bool delta_emission;
    double emission_sampling_factor;

protected:
    // Texture uses of bump, displacement, base_emission, emission and normal_map.
    void countBaseTextureUses(TextureUseMap& map) const;
    // The five shared channels in the order bump, displacement, base_emission, emission,
    // normal_map.
    void writeBaseChannels(OStream& stream, uint32_t depth, XMLWriteOptions& options) const;
};

// The channel element `name` at depth + 1 holding the parameter at depth + 2; nothing for a
// null parameter. For version-3.x readers a texture parameter's record comes first, as a
// sibling of the channel element.
void writeDisplacementParamElement(OStream& stream, uint32_t depth, XMLWriteOptions& options,
                                   const char* name, const Reference<DisplacementParam>& param);
void writeWavelengthDependentParamElement(OStream& stream, uint32_t depth, XMLWriteOptions& options,
                                          const char* name,
                                          const Reference<WavelengthDependentParam>& param);
void writeWavelengthIndependentParamElement(OStream& stream, uint32_t depth,
                                            XMLWriteOptions& options, const char* name,
                                            const Reference<WavelengthIndependentParam>& param);
void writeNormalMapElement(OStream& stream, uint32_t depth, XMLWriteOptions& options,
                           const Reference<Vec3Param>& param);

} // namespace Vestra
