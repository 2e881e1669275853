/*
 * Holds a surface's displacement as a number, a shader or a texture, in reference-counted objects
 * behind one base class. A material can write, process, clone and count textures through the
 * virtual calls without knowing which kind it has. Code that needs the texture itself checks
 * getType and then casts down without a further check, so the codes must stay unique to their
 * classes.
 */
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

// The displacement of a surface along its normal. Told apart by getType: constant 0,
// shader 1, texture 2.
class DisplacementParam : public ThreadSafeRefCounted
{
public:
    ~DisplacementParam() override {}
    virtual void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const = 0;
    virtual int32_t getType() const = 0;
    virtual void process(SceneNodeOperation& operation) = 0;
    virtual Reference<DisplacementParam> clone() const = 0;
    virtual void countTextureUses(TextureUseMap& map) const = 0;
};

class ConstantDisplacementParam : public DisplacementParam
{
public:
    explicit ConstantDisplacementParam(double value);
    ~ConstantDisplacementParam() override {}
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    int32_t getType() const override { return 0; }
    // A plain number gives an operation nothing to visit, so this is empty, and the texture count
    // below is empty for the same reason.
    void process(SceneNodeOperation&) override {}
    Reference<DisplacementParam> clone() const override;
    void countTextureUses(TextureUseMap&) const override {}

    double value;
};

class ShaderDisplacementParam : public DisplacementParam
{
public:
    explicit ShaderDisplacementParam(const Reference<ShaderInfo>& shader_info);
    ~ShaderDisplacementParam() override {}
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    int32_t getType() const override { return 1; }
    void process(SceneNodeOperation& operation) override;
    // Holds a new shader info built from this one's parts.
    Reference<DisplacementParam> clone() const override;
    void countTextureUses(TextureUseMap& map) const override;

    Reference<ShaderInfo> shader_info; // never null
};

class TextureDisplacementParam : public DisplacementParam
{
public:
    TextureDisplacementParam() {}
    ~TextureDisplacementParam() override {}
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    // writeDisplacementParamElement casts to this class when it sees 2, so another subclass
    // returning 2 would have its memory read as a texture parameter.
    int32_t getType() const override { return 2; }
    void process(SceneNodeOperation& operation) override;
    // Shares the texture's generator with this parameter.
    Reference<DisplacementParam> clone() const override;
    void countTextureUses(TextureUseMap& map) const override;

    Texture texture;
};

} // namespace Vestra
