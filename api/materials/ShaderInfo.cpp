/*
 * Copies, writes, hashes and relocates a user shader together with its parameters, includes and
 * textures. The constructor makes the deep copy on which cloning relies; the other methods walk
 * the same lists in stored order, so that order shows in both the output and the hash.
 */
#include "api/materials/ShaderInfo.h"

#include "api/scene/SceneNodeOperation.h"
#include "api/scene/XMLWriter.h"
#include "foundation/XXH64Hasher.h"

namespace Vestra
{

ShaderInfo::ShaderInfo(const Vector<Reference<ShaderParam>>& params_,
                       const Vector<String>& includes_, const Vector<Texture>& textures_,
                       const String& shader_)
    : includes(includes_), shader(shader_)
{
    params.reserve(params_.size());
    // Entries must not be null: they are dereferenced unchecked here and in the later loops.
    for (const Reference<ShaderParam>& p : params_)
        params.push_back(p->clone());
    // Copy-constructed one by one: assigning records would share their generators.
    textures.reserve(textures_.size());
    for (const Texture& t : textures_)
        textures.push_back(Texture(t));
}

void ShaderInfo::writeXML(OStream& stream, uint32_t depth, const XMLWriteOptions& options) const
{
    for (const Reference<ShaderParam>& p : params)
        p->writeXML(stream, depth + 1);
    for (const String& include : includes)
        writeStringElement(stream, depth + 1, "include", include);
    for (const Texture& t : textures)
        t.writeXML(stream, depth + 1, options);
    // CDATA lets source text keep characters such as < and & without escaping.
    writeCDataElement(stream, depth + 1, "shader", shader);
}

void ShaderInfo::process(SceneNodeOperation& operation)
{
    // Operations with other codes than the two handled here leave the shader untouched.
    if (operation.opCode == SceneNodeOperation::CollectDependencies)
    {
        for (const String& include : includes)
            operation.dependencies.push_back(include);
        for (const Texture& t : textures)
            operation.dependencies.push_back(t.path);
    }
    else if (operation.opCode == SceneNodeOperation::ReplacePaths)
    {
        // Iterates by non-const reference so that the new path lands in the stored list.
        for (String& include : includes)
            include = SceneNodeOperation::getNewPath(operation.pathMap, include);
        for (Texture& t : textures)
            t.path = SceneNodeOperation::getNewPath(operation.pathMap, t.path);
    }
}

void ShaderInfo::addToHash(XXH64Hasher& state) const
{
    for (const Reference<ShaderParam>& p : params)
        p->addToHash(state);
    // An empty include adds nothing to the hash, though writeXML still gives it an element.
    for (const String& include : includes)
        if (!include.empty())
            state.update(include.data(), include.size());
    for (const Texture& t : textures)
        t.addToHash(state);
    if (!shader.empty())
        state.update(shader.data(), shader.size());
}

} // namespace Vestra
