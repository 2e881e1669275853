#pragma once

#include "api/host/Reference.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/Texture.h"
#include "api/host/ThreadSafeRefCounted.h"

#include <cstdint>

namespace Vestra
{

class OStream;
class SceneNodeOperation;
class TextureUseMap;
struct XMLWriteOptions;

// A vector-valued channel (normal maps). Told apart by getType: shader 0, texture 1; there
// is no constant form.
class Vec3Param : public ThreadSafeRefCounted
{
public:
    ~Vec3Param() override {}
    virtual void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const = 0;
    virtual int32_t getType() const = 0;
    virtual void process(SceneNodeOperation& operation) = 0;
    virtual Reference<Vec3Param> clone() const = 0;
    virtual void countTextureUses(TextureUseMap& map) const = 0;
};

class ShaderVec3Param : public Vec3Param
{
public:
    explicit ShaderVec3Param(const Reference<ShaderInfo>& shader_info);
    ~ShaderVec3Param() override {}
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    int32_t getType() const override { return 0; }
    void process(SceneNodeOperation& operation) override;
    // Holds a new shader info built from this one's parts.
    Reference<Vec3Param> clone() const override;
    void countTextureUses(TextureUseMap& map) const override;

    Reference<ShaderInfo> shader_info; // never null
};

class TextureVec3Param : public Vec3Param
{
public:
    TextureVec3Param() {}
    ~TextureVec3Param() override {}
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    int32_t getType() const override { return 1; }
    void process(SceneNodeOperation& operation) override;
    // Shares the texture's generator with this parameter.
    Reference<Vec3Param> clone() const override;
    void countTextureUses(TextureUseMap& map) const override;

    Texture texture;
};

} // namespace Vestra
