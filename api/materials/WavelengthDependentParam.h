/*
 * Declares the interface of a wavelength-dependent channel and its constant, shader and texture
 * forms. Code holding a Reference to the base can write, visit, count and copy a channel through
 * virtual calls, and can use getType when it needs the concrete form. Only the shader and texture
 * forms respond to process and countTextureUses.
 */
#pragma once

#include "api/host/Reference.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/Spectrum.h"
#include "api/materials/Texture.h"
#include "api/host/ThreadSafeRefCounted.h"

#include <cstdint>

namespace Vestra
{

// Forward declarations are enough here, since these types appear only as reference parameters. The
// .cpp file includes what it needs to use them.
class OStream;
class SceneNodeOperation;
class TextureUseMap;
struct XMLWriteOptions;

// A material channel whose value varies with wavelength (albedo, emission colour). Told apart
// by getType: constant 0, shader 1, texture 2.
class WavelengthDependentParam : public ThreadSafeRefCounted
{
public:
    ~WavelengthDependentParam() override {}
    virtual void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const = 0;
    // The subclasses must return distinct numbers, so a further kind needs one other than 0, 1 and
    // 2.
    virtual int32_t getType() const = 0;
    // Not const, unlike the other operations, so an operation may change what the parameter holds.
    virtual void process(SceneNodeOperation& operation) = 0;
    virtual void countTextureUses(TextureUseMap& map) const = 0;
    virtual Reference<WavelengthDependentParam> clone() const = 0;
};

class ConstantWavelengthDependentParam : public WavelengthDependentParam
{
public:
    explicit ConstantWavelengthDependentParam(const Reference<Spectrum>& spectrum);
    ~ConstantWavelengthDependentParam() override {}
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    int32_t getType() const override { return 0; }
    // A constant holds no shader or texture to visit, so this and the texture count do nothing.
    void process(SceneNodeOperation&) override {}
    void countTextureUses(TextureUseMap&) const override {}
    // Holds a clone of the spectrum.
    Reference<WavelengthDependentParam> clone() const override;

    Reference<Spectrum> spectrum; // may be null
};

class ShaderWavelengthDependentParam : public WavelengthDependentParam
{
public:
    // The reference passed in must not be null, because the methods dereference shader_info
    // without testing it.
    explicit ShaderWavelengthDependentParam(const Reference<ShaderInfo>& shader_info);
    ~ShaderWavelengthDependentParam() override {}
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    int32_t getType() const override { return 1; }
    void process(SceneNodeOperation& operation) override;
    void countTextureUses(TextureUseMap& map) const override;
    // Holds a new shader info built from this one's parts.
    Reference<WavelengthDependentParam> clone() const override;

    Reference<ShaderInfo> shader_info; // never null
};

class TextureWavelengthDependentParam : public WavelengthDependentParam
{
public:
    // Leaves the texture default-constructed. The caller assigns it afterwards, as clone does.
    TextureWavelengthDependentParam() {}
    ~TextureWavelengthDependentParam() override {}
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    int32_t getType() const override { return 2; }
    void process(SceneNodeOperation& operation) override;
    void countTextureUses(TextureUseMap& map) const override;
    // Shares the texture's generator with this parameter.
    Reference<WavelengthDependentParam> clone() const override;

    Texture texture;
};

} // namespace Vestra
