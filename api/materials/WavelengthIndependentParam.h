/*
 * Declares the interface of a scalar channel and its constant, shader and texture forms. A channel
 * is held through a Reference to the base, and its operations are reached by virtual call. The set
 * of operations matches that of the wavelength-dependent family, but the bases are unrelated, so a
 * parameter of one family cannot stand in for the other.
 */
#pragma once

#include "api/host/Reference.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/Texture.h"
#include "api/host/ThreadSafeRefCounted.h"

#include <cstdint>

namespace Vestra
{

// These types are used only by reference in this header, so declaring them avoids including their
// definitions.
class OStream;
class SceneNodeOperation;
class TextureUseMap;
struct XMLWriteOptions;

// A scalar material channel that does not vary with wavelength (roughness, weights, bump).
// Told apart by getType: constant 0, shader 1, texture 2.
class WavelengthIndependentParam : public ThreadSafeRefCounted
{
public:
    ~WavelengthIndependentParam() override {}
    virtual void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const = 0;
    // The numbers identify a form within this family only. The wavelength-dependent family uses
    // the same 0, 1 and 2.
    virtual int32_t getType() const = 0;
    // Returns the base type, so a copy can be made without knowing the form.
    virtual Reference<WavelengthIndependentParam> clone() const = 0;
    virtual void process(SceneNodeOperation& operation) = 0;
    virtual void countTextureUses(TextureUseMap& map) const = 0;
};

class ConstantWavelengthIndependentParam : public WavelengthIndependentParam
{
public:
    explicit ConstantWavelengthIndependentParam(double value);
    ~ConstantWavelengthIndependentParam() override {}
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    int32_t getType() const override { return 0; }
    Reference<WavelengthIndependentParam> clone() const override;
    // A plain number refers to no shader or texture, so there is nothing to visit or count.
    void process(SceneNodeOperation&) override {}
    void countTextureUses(TextureUseMap&) const override {}

    // Held as given: the constructor applies no range check or clamping.
    double value;
};

class ShaderWavelengthIndependentParam : public WavelengthIndependentParam
{
public:
    // Needs a non-null reference, since the methods use shader_info without checking it.
    explicit ShaderWavelengthIndependentParam(const Reference<ShaderInfo>& shader_info);
    ~ShaderWavelengthIndependentParam() override {}
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    int32_t getType() const override { return 1; }
    // Holds a new shader info built from this one's parts.
    Reference<WavelengthIndependentParam> clone() const override;
    void process(SceneNodeOperation& operation) override;
    void countTextureUses(TextureUseMap& map) const override;

    Reference<ShaderInfo> shader_info; // never null
};

class TextureWavelengthIndependentParam : public WavelengthIndependentParam
{
public:
    // Starts with a default-constructed texture, which clone and other callers fill in through the
    // public member.
    TextureWavelengthIndependentParam() {}
    ~TextureWavelengthIndependentParam() override {}
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    int32_t getType() const override { return 2; }
    // Shares the texture's generator with this parameter.
    Reference<WavelengthIndependentParam> clone() const override;
    void process(SceneNodeOperation& operation) override;
    void countTextureUses(TextureUseMap& map) const override;

    Texture texture;
};

} // namespace Vestra
