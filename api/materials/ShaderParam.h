/*
 * Declares the shader parameters as one abstract, reference-counted base and three concrete kinds:
 * a real and an integer with a range, and a colour without one. Code holding a
 * Reference<ShaderParam> copies, writes and hashes through the virtual methods, and reads getType
 * to learn which subclass it may cast to for the values. The fields are public and mutable, so a
 * change to one shows in the next writeXML or addToHash.
 */
#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"

#include <cstdint>

class XXH64Hasher;

namespace Vestra
{

class OStream;

// A named, described value that a user shader may read by its name. Told apart by getType:
// real 0, int 1, colour3 2.
class ShaderParam : public ThreadSafeRefCounted
{
public:
    ShaderParam(const String& name, const String& description);
    ~ShaderParam() override {}
    virtual int32_t getType() const = 0;
    // The copy has fields of its own, so assigning to them leaves the source as it was.
    virtual Reference<ShaderParam> clone() const = 0;
    virtual void writeXML(OStream& stream, uint32_t depth) const = 0;
    // Feeds names and numbers but not getType: a real with min 0, max 1, value 0.5 feeds the same
    // sequence as a colour3 of 0, 1, 0.5 under the same name and description.
    virtual void addToHash(XXH64Hasher& state) const = 0;

    String name;
    String description;

protected:
    // The "param" and kind tag lines with the name and description; the variant writes its
    // values between them, two levels below `depth`.
    void writeOpen(OStream& stream, uint32_t depth, const char* kind) const;
    void writeClose(OStream& stream, uint32_t depth, const char* kind) const;
    void addNamesToHash(XXH64Hasher& state) const;
};

class RealShaderParam : public ShaderParam
{
public:
    RealShaderParam(const String& name, const String& description, double min, double max,
                    double value);
    ~RealShaderParam() override {}
    int32_t getType() const override { return 0; }
    Reference<ShaderParam> clone() const override;
    void writeXML(OStream& stream, uint32_t depth) const override;
    void addToHash(XXH64Hasher& state) const override;

    // The range is carried along with the value; no method here clamps to it or checks min against
    // max.
    double min;
    double max;
    double value;
};

class IntShaderParam : public ShaderParam
{
public:
    IntShaderParam(const String& name, const String& description, int32_t min, int32_t max,
                   int32_t value);
    ~IntShaderParam() override {}
    int32_t getType() const override { return 1; }
    Reference<ShaderParam> clone() const override;
    void writeXML(OStream& stream, uint32_t depth) const override;
    void addToHash(XXH64Hasher& state) const override;

    int32_t min;
    int32_t max;
    int32_t value;
};

class Colour3ShaderParam : public ShaderParam
{
public:
    Colour3ShaderParam(const String& name, const String& description, const double value[3]);
    ~Colour3ShaderParam() override {}
    int32_t getType() const override { return 2; }
    Reference<ShaderParam> clone() const override;
    void writeXML(OStream& stream, uint32_t depth) const override;
    void addToHash(XXH64Hasher& state) const override;

    double value[3];
};

} // namespace Vestra
