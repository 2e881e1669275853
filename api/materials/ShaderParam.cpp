/*
 * Builds, copies, serialises and hashes the three kinds of shader parameter. The base class
 * handles what they share: each variant's writeXML puts its values between writeOpen and
 * writeClose, and its addToHash feeds addNamesToHash first and its own numbers after. A field
 * added to a variant has to be carried through its constructor, clone, writeXML and addToHash,
 * since each of these names the fields one by one.
 */
#include "api/materials/ShaderParam.h"

#include "api/scene/XMLWriter.h"
#include "foundation/XXH64Hasher.h"

namespace Vestra
{

ShaderParam::ShaderParam(const String& name_, const String& description_)
    : name(name_), description(description_)
{
}

// Leaves two tags open, so a call must be matched by writeClose with the same depth and kind. With
// depth 3, param stands at level 3, the kind at 4, and the name, description and values at 5.
void ShaderParam::writeOpen(OStream& stream, uint32_t depth, const char* kind) const
{
    writeOpenTag(stream, depth, "param");
    writeOpenTag(stream, depth + 1, kind);
    writeStringElement(stream, depth + 2, "name", name);
    writeStringElement(stream, depth + 2, "description", description);
}

void ShaderParam::writeClose(OStream& stream, uint32_t depth, const char* kind) const
{
    // Inner tag first: reversing the order of writeOpen keeps the elements nested.
    writeCloseTag(stream, depth + 1, kind);
    writeCloseTag(stream, depth, "param");
}

void ShaderParam::addNamesToHash(XXH64Hasher& state) const
{
    // An empty string has no bytes to add, so the update is skipped rather than handed an empty
    // buffer.
    if (!name.empty())
        state.update(name.data(), name.size());
    if (!description.empty())
        state.update(description.data(), description.size());
}

RealShaderParam::RealShaderParam(const String& name_, const String& description_, double min_,
                                 double max_, double value_)
    : ShaderParam(name_, description_), min(min_), max(max_), value(value_)
{
}

Reference<ShaderParam> RealShaderParam::clone() const
{
    return Reference<ShaderParam>(new RealShaderParam(name, description, min, max, value));
}

void RealShaderParam::writeXML(OStream& stream, uint32_t depth) const
{
    writeOpen(stream, depth, "real");
    writeRealElement(stream, depth + 2, "min", min);
    writeRealElement(stream, depth + 2, "max", max);
    writeRealElement(stream, depth + 2, "value", value);
    writeClose(stream, depth, "real");
}

void RealShaderParam::addToHash(XXH64Hasher& state) const
{
    addNamesToHash(state);
    state.updateValue(min);
    state.updateValue(max);
    state.updateValue(value);
}

IntShaderParam::IntShaderParam(const String& name_, const String& description_, int32_t min_,
                               int32_t max_, int32_t value_)
    : ShaderParam(name_, description_), min(min_), max(max_), value(value_)
{
}

Reference<ShaderParam> IntShaderParam::clone() const
{
    return Reference<ShaderParam>(new IntShaderParam(name, description, min, max, value));
}

void IntShaderParam::writeXML(OStream& stream, uint32_t depth) const
{
    writeOpen(stream, depth, "int");
    writeIntElement(stream, depth + 2, "min", min);
    writeIntElement(stream, depth + 2, "max", max);
    writeIntElement(stream, depth + 2, "value", value);
    writeClose(stream, depth, "int");
}

void IntShaderParam::addToHash(XXH64Hasher& state) const
{
    addNamesToHash(state);
    state.updateValue(min);
    state.updateValue(max);
    state.updateValue(value);
}

// value_ is really a pointer and must point to at least three doubles; they are copied, so the
// caller's array need not outlive the call.
Colour3ShaderParam::Colour3ShaderParam(const String& name_, const String& description_,
                                       const double value_[3])
    : ShaderParam(name_, description_), value{value_[0], value_[1], value_[2]}
{
}

Reference<ShaderParam> Colour3ShaderParam::clone() const
{
    return Reference<ShaderParam>(new Colour3ShaderParam(name, description, value));
}

void Colour3ShaderParam::writeXML(OStream& stream, uint32_t depth) const
{
    writeOpen(stream, depth, "colour3");
    writeVec3Element(stream, depth + 2, "value", value[0], value[1], value[2]);
    writeClose(stream, depth, "colour3");
}

void Colour3ShaderParam::addToHash(XXH64Hasher& state) const
{
    addNamesToHash(state);
    for (double x : value)
        state.updateValue(x);
}

} // namespace Vestra
