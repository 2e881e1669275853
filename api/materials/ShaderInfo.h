#pragma once

#include "api/host/Reference.h"
#include "api/materials/ShaderParam.h"
#include "api/host/String.h"
#include "api/materials/Texture.h"
#include "api/host/ThreadSafeRefCounted.h"
#include "api/host/Vector.h"

#include <cstdint>

class XXH64Hasher;

namespace Vestra
{

class OStream;
class SceneNodeOperation;
struct XMLWriteOptions;

// A user shader: its source text, the parameters it may read, the files it includes and the
// textures it samples.
class ShaderInfo : public ThreadSafeRefCounted
{
public:
    // Clones every parameter and copies every texture record (each with its own generator),
    // so the new shader info shares nothing with the lists it was built from.
    ShaderInfo(const Vector<Reference<ShaderParam>>& params, const Vector<String>& includes,
               const Vector<Texture>& textures, const String& shader);
    ~ShaderInfo() override {}

    // The children of the holder's element, all at depth + 1; the holder writes the element.
    // Textures are always written in full and never move options.textureCounter.
    void writeXML(OStream& stream, uint32_t depth, const XMLWriteOptions& options) const;
    // Collects or replaces include paths first, then texture paths.
    void process(SceneNodeOperation& operation);
    void addToHash(XXH64Hasher& state) const;

    Vector<Reference<ShaderParam>> params;
    Vector<String> includes;
    Vector<Texture> textures;
    String shader;
};

} // namespace Vestra
