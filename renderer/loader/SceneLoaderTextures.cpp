/*
 * Resolves the API's textures into renderer bindings made of an image map, a coordinate generator
 * and a gamma. getTexture picks the map from the texture server, as a plain, scalar, blurred or
 * latitude-longitude version, and loadShaderTextures does this for a shader's whole list while
 * adding up the time spent. Blurred and unwrapped maps are stored back in the server under the
 * path plus a suffix, so later textures with the same path can reuse them. When the server throws,
 * the binding gets a shared grey map and the problem is noted in context.missingFiles, so the load
 * goes on.
 */
#include "renderer/loader/SceneLoader.h"

#include "api/host/VestraException.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/materials/Texture.h"
#include "api/scene/Rotation.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "graphics/Image.h"
#include "graphics/ImageMap.h"
#include "graphics/LightProbe.h"
#include "graphics/TextureServer.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/textures/TexCoordGenerators.h"

#include <string>

namespace Vestra
{

namespace
{

const char* const MISSING_GREY_NAME = "__missing_grey";
const char* const NULL_ENV_ROTATION_MESSAGE =
    "SphericalEnvTexCoordGenerator world_to_texture_matrix (rotation) was null.";

// The shared stand-in for textures that cannot be had: 1 x 1, one 8-bit channel of 128.
RefPtr<Map2D> missingGreyMap(TextureServer& server)
{
    if (server.isTextureLoadedForRawName(MISSING_GREY_NAME))
    {
        try
        {
            return server.getTexForRawName(MISSING_GREY_NAME);
        }
        catch (TextureServerExcep&)
        {
            // Dropped between the test and the fetch: made again below.
        }
    }
    // The pixel is written before the map is inserted, because from then on other textures can be
    // handed the same map.
    RefPtr<ImageMapUInt8> grey(new ImageMapUInt8(1, 1, 1));
    grey->getData()[0] = 128;
    const RefPtr<Map2D> map(grey.getPointer());
    server.insertTextureForRawName(map, MISSING_GREY_NAME);
    return map;
}

// The texture of a path, taken by its key when the server holds that key, else through the
// server's resolution of the path (decoding it on first use).
RefPtr<Map2D> cachedTexture(TextureServer& server, const std::string& base_dir,
                            const std::string& path, const std::string& key)
{
    if (server.isTextureLoadedForRawName(key))
    {
        try
        {
            return server.getTexForRawName(key);
        }
        catch (TextureServerExcep&)
        {
            // Dropped meanwhile: resolved and decoded again below.
        }
    }
    return server.getTexForPath(base_dir, path);
}

RefPtr<::TexCoordGenerator> sphericalGenerator(const Reference<Rotation>& rotation)
{
    try
    {
        // A spherical mapping given without rotation is the unrotated one.
        const Reference<Rotation> r = rotation.nonNull() ? rotation
                                                         : Reference<Rotation>(new MatrixRotation());
        return RefPtr<::TexCoordGenerator>(new ::SphericalTexCoordGenerator(r));
    }
    catch (Vestra::Exception& e)
    {
        throw SceneLoaderExcep(e.what());
    }
}

} // namespace

// Chooses the renderer's generator by type: 0 is UV, 1 spherical, 2 spherical environment.
// getTexture replaces type 2 by type 1 before its normal call, so from there the environment
// branch is reached only on the failure path.
RefPtr<::TexCoordGenerator> SceneLoader::buildTexCoordGenerator(
    const Reference<TexCoordGenerator>& generator)
{
    if (generator.isNull())
        throw SceneLoaderExcep("tex coord generator Error.");
    switch (generator->getType())
    {
    case 0:
    {
        const UVTexCoordGenerator& uv = static_cast<const UVTexCoordGenerator&>(*generator);
        return RefPtr<::TexCoordGenerator>(new ::UVTexCoordGenerator(
            Matrix2f((float)uv.matrix[0], (float)uv.matrix[1], (float)uv.matrix[2],
                     (float)uv.matrix[3]),
            Vec2f((float)uv.translation[0], (float)uv.translation[1])));
    }
    case 1:
        return sphericalGenerator(static_cast<const SphericalTexCoordGenerator&>(*generator).rotation);
    case 2:
    {
        const Reference<Rotation>& rotation =
            static_cast<const SphericalEnvTexCoordGenerator&>(*generator).rotation;
        // Unlike type 1, where a null rotation means unrotated, the environment form has no
        // default and must be given one.
        if (rotation.isNull())
            throw SceneLoaderExcep(NULL_ENV_ROTATION_MESSAGE);
        try
        {
            return RefPtr<::TexCoordGenerator>(
                new ::SphericalEnvTexCoordGenerator(rotationToMatrix(rotation)));
        }
        catch (VestraException& e)
        {
            throw SceneLoaderExcep(e.what());
        }
    }
    default:
        throw SceneLoaderExcep("tex coord generator Error.");
    }
}

// Remembers the key of each path, so TextureServer::keyForPath runs once per path for this loader.
// The returned reference points into textureKeys and is good while that entry exists.
const std::string& SceneLoader::textureKeyFor(const std::string& path)
{
    const auto it = textureKeys.find(path);
    if (it != textureKeys.end())
        return it->second;
    return textureKeys.emplace(path, TextureServer::keyForPath(path)).first->second;
}

void SceneLoader::getTexture(SceneLoadContext& context, const String& material_name,
                             const Texture& texture, ::MaterialTexture& texture_out)
{
    const std::string path = texture.path.toStdString();
    // Kept outside the try block: the handler at the end dereferences the generator too, so it
    // must be known to exist before anything can fail there.
    if (texture.tex_coord_generation.isNull())
        throw SceneLoaderExcep("Texture tex coord generation is null. (path: '" + path + "')");

    TextureServer& server = dataManagers->getTextureServer();
    try
    {
        RefPtr<Map2D> map;
        if (!texture.smooth)
        {
            const std::string& key = textureKeyFor(path);
            // The scalar copy is used only if the recorded uses of this key include scalar ones
            // and no colour one, and the copy is still in the server. With 2 scalar uses and 0
            // colour uses "_scalar" is fetched; a single colour use makes all share the full map.
            // find() is used so that asking does not create a record.
            const auto use = textureUses.find(key);
            if (use != textureUses.end() && use->second.scalarUses > 0 &&
                use->second.colourUses == 0 && use->second.hasScalarCopy &&
                server.isTextureLoadedForRawName(key + "_scalar"))
                map = server.getTexForRawName(key + "_scalar");
            else
                map = cachedTexture(server, context.resourcesPath, path, key);
        }
        else
        {
            const std::string name = path + "_blurred";
            if (server.isTextureLoadedForRawName(name))
                map = server.getTexForRawName(name);
            else
            {
                // The task manager is needed only to compute the blur, so a cached blurred map is
                // served without one.
                if (context.taskManager == nullptr)
                    throw SceneLoaderExcep("Internal error: no task manager to blur textures with.");
                map = server.getTexForPath(context.resourcesPath, path)
                          ->makeBlurredGreyMap(*context.taskManager);
                server.insertTextureForRawName(map, name);
            }
        }

        // A local reference, so that replacing the generator below changes what is bound here and
        // leaves the API texture as it was.
        Reference<TexCoordGenerator> api_generator = texture.tex_coord_generation;
        float gamma;
        if (api_generator->getType() == 2)
        {
            // For this type the map found above gives way to a latitude-longitude one, matching
            // the spherical generator put in place below.
            const Reference<Rotation>& rotation =
                static_cast<const SphericalEnvTexCoordGenerator&>(*api_generator).rotation;
            if (rotation.isNull())
                throw SceneLoaderExcep(NULL_ENV_ROTATION_MESSAGE);
            // Environment lookups pass an angle pair, which the spherical mapping places.
            api_generator = new SphericalTexCoordGenerator(rotation);

            // A square environment map is an angular probe, unwrapped once per path into a
            // linear latitude-longitude image; a map twice as wide as high already is
            // latitude-longitude. Any other shape is neither.
            const std::string name = path + "__latlong__";
            // Stays null when the unwrapped copy comes from the server. When the file already is
            // latitude-longitude, map and plain are the same object; the gamma code below tells
            // the cases apart by comparing the two pointers.
            RefPtr<Map2D> plain;
            if (server.isTextureLoadedForRawName(name))
                map = server.getTexForRawName(name);
            else
            {
                plain = server.getTexForPath(context.resourcesPath, path);
                // For example 512 x 512 is unwrapped, 1024 x 512 is used as it is, and 1000 x 512
                // throws and ends up as the grey map. The width test doubles the height in 64
                // bits, since a height of 2^31 doubled in 32 bits would wrap to 0.
                const uint32_t w = plain->width(), h = plain->height();
                if (w == h)
                {
                    // Uses the map directly if it already is an Image and converts it only
                    // otherwise. The RefPtr keeps either one alive during the unwrapping.
                    Image* as_image = dynamic_cast<Image*>(plain.getPointer());
                    const RefPtr<Image> image =
                        as_image != nullptr ? RefPtr<Image>(as_image) : plain->toImage();
                    map = angularMapToLatLong(*image);
                    server.insertTextureForRawName(map, name);
                }
                else if ((uint64_t)w == 2 * (uint64_t)h)
                    map = plain;
                else
                    throw TextureServerExcep(
                        "An environment map must be square (an angular map) or twice as wide as "
                        "high (a latitude-longitude map); it is " +
                            std::to_string(w) + " x " + std::to_string(h) + ".",
                        0);
            }

            if (texture.exponent_set && !texture.smooth)
            {
                // The exponent is meant for the file's values. The unwrapped copy holds them
                // with the file's own gamma removed, so only the rest of the exponent remains.
                if (map.getPointer() != plain.getPointer() && map->gamma() == 1.f)
                {
                    // The unwrapped copy came from the server, so the original file has to be
                    // fetched for its gamma.
                    if (plain.isNull())
                        plain = server.getTexForPath(context.resourcesPath, path);
                    // With an exponent of 2.2 and a file gamma of 2.2 this gives 1, so the linear
                    // copy is used unchanged. An exponent of 1 gives about 0.45, which brings back
                    // the file's own values.
                    gamma = (float)texture.exponent / plain->gamma();
                }
                else
                    gamma = (float)texture.exponent;
            }
            else
                gamma = map->gamma();
        }
        else if (texture.smooth)
            gamma = 1.f; // the blurred copy is linear
        else
            gamma = texture.exponent_set ? (float)texture.exponent : map->gamma();

        const RefPtr<::TexCoordGenerator> generator = buildTexCoordGenerator(api_generator);
        texture_out = ::MaterialTexture(map, generator, (float)texture.a, (float)texture.b,
                                        (float)texture.c, gamma, (unsigned int)texture.uv_set_index);
    }
    catch (TextureServerExcep& e)
    {
        // Runs for type 2 as well, although the result is then replaced: it still throws for an
        // environment generator without a rotation. The replacement can be unrotated because a map
        // of one pixel looks the same from each direction.
        RefPtr<::TexCoordGenerator> generator = buildTexCoordGenerator(texture.tex_coord_generation);
        if (texture.tex_coord_generation->getType() == 2)
            generator = sphericalGenerator(Reference<Rotation>(new MatrixRotation()));
        const float gamma = texture.smooth ? 1.f : (float)texture.exponent;
        texture_out = ::MaterialTexture(missingGreyMap(server), generator, (float)texture.a,
                                        (float)texture.b, (float)texture.c, gamma,
                                        (unsigned int)texture.uv_set_index);

        const std::string material = material_name.toStdString();
        // Flag 1 is reported as a file that was not found; other flags add the exception's text.
        // The shape error thrown above passes 0, so its message with the map's size reaches the
        // user.
        if (e.getFlag() == 1)
            context.missingFiles.insert("Failed to find texture '" + path + "', used by material '" +
                                        material + "'.");
        else
            context.missingFiles.insert("Failed to load texture '" + path + "', used by material '" +
                                        material + "': " + e.what());
    }
}

// Gives textures_out one binding per texture in the same order, replacing what it held. Server
// failures leave a grey binding in their slot, while a missing generator throws and ends the loop.
void SceneLoader::loadShaderTextures(SceneLoadContext& context, const String& material_name,
                                     const Vector<Texture>& textures,
                                     std::vector<::MaterialTexture>& textures_out)
{
    const double start = Clock::getMonotonicSeconds();
    textures_out.resize(textures.size());
    for (size_t i = 0; i < textures.size(); ++i)
        getTexture(context, material_name, textures[i], textures_out[i]);
    // Adds to the total of earlier calls. A monotonic clock keeps the difference from going
    // negative when the system time is changed.
    textureLoadTime += Clock::getMonotonicSeconds() - start;
}

} // namespace Vestra
