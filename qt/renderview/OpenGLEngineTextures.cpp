// The materials' colour textures: refreshing an object's materials after an edit, and the cache
// of uploaded textures, one per distinct image.

#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/XXH64Hasher.h"
#include "graphics/ImageMap.h"
#include "graphics/TextureServer.h"
#include "qt/renderview/OpenGLEngine.h"
#include "qt/renderview/OpenGLTexture.h"

#include <algorithm>

// Brings programs, textures and the object's place in transparent_objects into line with its
// edited materials. It may upload textures, so a context must be current.
void OpenGLEngine::objectMaterialsChanged(const RefPtr<GLObject>& object,
                                          TextureServer& texture_server)
{
    bool have_transparent = false;
    for (OpenGLMaterial& material : object->materials)
    {
        assignShaderProgToMaterial(material);
        have_transparent = have_transparent || material.transparent;
        // An empty path means no texture, so one left from before the edit is released.
        if (material.albedo_tex_path.empty())
        {
            material.albedo_texture.setNull();
            continue;
        }
        // A failure is caught per material: it is printed, that material's albedo_texture stays as
        // it was, and the remaining materials are still handled.
        try
        {
            const RefPtr<Map2D> image = texture_server.getTexForPath(".", material.albedo_tex_path);
            material.albedo_texture = getOrLoadOpenGLTexture(*image);
        }
        catch (const TextureServerExcep& e)
        {
            consolePrint("Warning: failed to load texture: " + e.what());
        }
        catch (const Vestra::Exception& e)
        {
            consolePrint("Warning: failed to load texture: " + e.what());
        }
    }

    // Compares by identity, not content. The object is added only if absent and removed once no
    // material is transparent, so repeated edits do not list it twice.
    const auto entry = std::find_if(transparent_objects.begin(), transparent_objects.end(),
                                    [&](const RefPtr<GLObject>& ob)
                                    { return ob.getPointer() == object.getPointer(); });
    if (have_transparent && entry == transparent_objects.end())
        transparent_objects.push_back(object);
    else if (!have_transparent && entry != transparent_objects.end())
        transparent_objects.erase(entry);
}

// Finds a texture by a hash of the image's content, so equal images under different paths share
// one upload. Only 8-bit maps are accepted.
RefPtr<OpenGLTexture> OpenGLEngine::getOrLoadOpenGLTexture(const Map2D& image)
{
    const ImageMapUInt8* bytes = dynamic_cast<const ImageMapUInt8*>(&image);
    if (!bytes)
        throw Vestra::Exception("Unhandled texture type.");

    // The shape is part of the key: equal bytes laid out otherwise are another image.
    XXH64Hasher hasher(1);
    hasher.update(bytes->getData(), bytes->getDataSize());
    hasher.updateValue(bytes->width());
    hasher.updateValue(bytes->height());
    hasher.updateValue(bytes->channelCount());
    const uint64_t key = hasher.digest();

    // A hit can return before the channel check, as only images that passed it get into the cache.
    const auto found = opengl_textures.find(key);
    if (found != opengl_textures.end())
        return found->second;

    if (bytes->channelCount() != 3)
        throw Vestra::Exception("Texture has unhandled number of components: " +
                                std::to_string(bytes->channelCount()));

    // The cache entry is made after the load, so an exception during it leaves nothing behind. The
    // upload count grows only on a miss.
    RefPtr<OpenGLTexture> texture = new OpenGLTexture();
    texture->load(bytes->width(), bytes->height(), bytes->getData(), this, GL_RGB, GL_RGB,
                  GL_UNSIGNED_BYTE, OpenGLTexture::Filtering_Mipmapped,
                  OpenGLTexture::Wrapping_Repeat);
    ++num_texture_uploads;
    opengl_textures[key] = texture;
    return texture;
}
