/*
 * Turns materials, media and textures into the flat records that GPU kernels read, appending them
 * to tables in the scene. Materials are grouped into types by GPU program name, and writing a
 * material's record also registers the medium and emission texture it refers to; texture units and
 * their 8-bit pixel blocks are added by a separate call. Records refer to each other by position
 * in these tables, so entries must not be removed or reordered while a record still points at
 * them. Media and source images are recognised by address, which lets several users share one
 * entry.
 */
#include "renderer/gpu/OpenCLMaterialRecords.h"

#include "renderer/gpu/MaterialProgramSource.h"
#include "renderer/materials/Material.h"
#include "renderer/media/BasicMedium.h"
#include "renderer/media/Medium.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/textures/TexCoordGenerators.h"
#include "renderer/textures/TextureMatParameters.h"
#include "graphics/ImageMap.h"
#include "foundation/Exception.h"
#include "foundation/OutStream.h"
#include "foundation/StringUtils.h"

#include <cstring>

namespace
{

// Samples absorption at the centres of eight equal wavelength bands, from 418.75 nm for k = 0 to
// 681.25 nm for k = 7. Only a BasicMedium with a constant absorption parameter is sampled; for
// others the zeroed absorption stays.
OpenCLMediumRecord mediumRecord(const Medium& medium)
{
    OpenCLMediumRecord r;
    std::memset(&r, 0, sizeof(r));
    const BasicMedium* basic = dynamic_cast<const BasicMedium*>(&medium);
    const ConstantVolumeParameter* absorption =
        basic ? dynamic_cast<const ConstantVolumeParameter*>(basic->absorption.getPointer())
              : nullptr;
    if (absorption)
        for (int k = 0; k < 8; ++k)
            r.absorption[k] = absorption->spectrum->evaluate(openCLRecordWavelength(k));
    r.ior = medium.ior;
    r.medium_number = medium.mediumUID;
    return r;
}

// Two materials pointing at the same medium object get the same index, while two separate objects
// with equal contents get two records.
int32_t registerMedium(OpenCLSceneData& scene, const Medium& medium)
{
    const auto found = scene.medium_indices.find(&medium);
    if (found != scene.medium_indices.end())
        return found->second;
    const int32_t index = static_cast<int32_t>(scene.media.size());
    scene.media.push_back(mediumRecord(medium));
    scene.medium_indices.emplace(&medium, index);
    return index;
}

// The 8-bit form of a texture's map: the map itself when it is 8-bit, else a new map.
RefPtr<Map2D> eightBitMap(const Map2D& map)
{
    // No pixels are copied here: the result shares the source map, and the const is cast away only
    // to hold it in a RefPtr.
    if (const ImageMapUInt8* m8 = dynamic_cast<const ImageMapUInt8*>(&map))
        return RefPtr<Map2D>(const_cast<ImageMapUInt8*>(m8));
    if (const ImageMapUInt16* m16 = dynamic_cast<const ImageMapUInt16*>(&map))
    {
        RefPtr<ImageMapUInt8> out =
            new ImageMapUInt8(m16->width(), m16->height(), m16->channelCount());
        const unsigned short* in = m16->getData();
        unsigned char* o = out->getData();
        // Keeps the high byte, so 65535 becomes 255 and 255 becomes 0.
        for (size_t i = 0, n = m16->getDataSize(); i < n; ++i)
            o[i] = static_cast<unsigned char>(in[i] >> 8);
        return RefPtr<Map2D>(out.getPointer());
    }
    if (const ImageMapFloat* mf = dynamic_cast<const ImageMapFloat*>(&map))
    {
        RefPtr<ImageMapUInt8> out =
            new ImageMapUInt8(mf->width(), mf->height(), mf->channelCount());
        const float* in = mf->getData();
        unsigned char* o = out->getData();
        for (size_t i = 0, n = mf->getDataSize(); i < n; ++i)
        {
            // The range is tested before the cast because converting an out-of-range float to
            // unsigned char is undefined. For example, 0.5 gives 127.5 and is stored as 127, and
            // 1.2 is stored as 255.
            const float v = in[i] * 255.f;
            // NaN fails both tests and is taken as 0.
            o[i] = v >= 255.f ? 255 : (v > 0.f ? static_cast<unsigned char>(v) : 0);
        }
        return RefPtr<Map2D>(out.getPointer());
    }
    // The channel count is tested before dividing, so a map with no channels still reaches the
    // exception instead of a division by zero.
    const uint32_t channels = map.channelCount();
    throw Vestra::Exception(
        "OpenCL rendering: unsupported image format: bytes per channel: " +
        StringUtils::toString(channels ? map.bytesPerPixel() / channels : map.bytesPerPixel()) +
        " (num channels: " + StringUtils::toString(channels) + ")");
}

} // namespace

RefPtr<MaterialKernelInfo> getOrCreateMaterialKernelInfo(OpenCLSceneData& scene,
                                                         const Material& material,
                                                         Sorrel::VMConstructionArgs& vm_args,
                                                         OutStream& out)
{
    // Tested before any lookup, so a lens material leaves no type behind in the scene.
    if (material.typeCode == Material::LensMaterialType)
        return RefPtr<MaterialKernelInfo>();
    const std::string key = material.getUniqueGPUName();
    auto found = scene.material_kernel_infos.find(key);
    if (found == scene.material_kernel_infos.end())
    {
        RefPtr<MaterialKernelInfo> info = new MaterialKernelInfo();
        info->name = key;
        // The index is the type's position in material_types, so it has to be read before the
        // push.
        info->index = static_cast<int32_t>(scene.material_types.size());
        scene.material_types.push_back(info);
        found = scene.material_kernel_infos.emplace(key, info).first;
        // The specialisation passed is a default one, because this source is shared by the
        // materials that have the same GPU name.
        info->generic_source =
            getMaterialProgramSource(scene.program_sources, material, vm_args, scene.base_dir,
                                     scene.renamer, scene.types, MaterialSpecialisation(), false);
        // Taken from the material that creates the type; later materials with the same name do not
        // change it.
        info->has_transmittance_kernel = material.keepsRayDirection ? 1 : 0;
    }
    // Runs for new and known types alike: materials may share a program, but each call writes its
    // own record.
    writeOpenCLMaterialRecord(scene, material, out);
    return found->second;
}

// Builds the header in a zeroed local, so fields not set below are written as 0. The scene flags
// are only ever raised here, so one dispersive or architectural glass material is enough to set
// its flag, and clearing them is left to the caller.
void writeOpenCLMaterialRecord(OpenCLSceneData& scene, const Material& material, OutStream& out)
{
    OpenCLMaterialHeader h;
    std::memset(&h, 0, sizeof(h));
    // A material without an internal medium refers to entry 0, which the caller must have filled
    // with the default medium beforehand.
    h.medium_index =
        material.internalMedium.nonNull() ? registerMedium(scene, *material.internalMedium) : 0;
    // -1 means no emission texture, since 0 is a valid position in the list.
    h.emission_texture_index = -1;
    h.emission_uv_set = 0;
    h.has_constant_base_emission = 0;
    h.scatters_both_sides = material.scattersBothSides ? 1 : 0;
    h.has_bump_or_normal_map = (material.hasBump || material.hasNormalMap) ? 1 : 0;
    h.is_arch_glass = material.typeCode == Material::ArchGlassType ? 1 : 0;
    h.dispersive = material.dispersive ? 1 : 0;
    if (material.dispersive)
        scene.single_wavelength = 1;
    // The main and specialised programs carry the architectural glass's shadow-ray support only
    // when the scene has such a material (the generic programs always do).
    if (h.is_arch_glass)
        scene.arch_glass = 1;
    h.layer_index = static_cast<uint32_t>(material.getLayerIndex());

    // Must come before the emission parameter is handled, which scales these values. If the base
    // emission is missing or not constant, the spectrum stays zero, and so does the scaled result.
    const RefPtr<SpectrumMatParameter> base = material.getBaseEmissionParameter();
    if (const ConstantSpectrumMatParameter* c =
            dynamic_cast<const ConstantSpectrumMatParameter*>(base.getPointer()))
    {
        h.has_constant_base_emission = 1;
        for (int k = 0; k < 8; ++k)
            h.emission[k] = c->spectrum->evaluate(openCLRecordWavelength(k));
    }
    const RefPtr<SpectrumMatParameter> emission = material.getEmissionParameter();
    if (emission.nonNull() && emission->kind == 1)
    {
        if (const auto* t =
                dynamic_cast<const TextureSpectrumMatParameter<UVTexCoordGenerator>*>(
                    emission.getPointer()))
        {
            // The position is read before the push. Entries are not merged, so two materials using
            // the same emission texture get two positions; sharing of the image itself happens in
            // addOpenCLTexture.
            h.emission_texture_index = static_cast<int32_t>(scene.textured_emissions.size());
            scene.textured_emissions.push_back(t->texture);
            h.emission_uv_set = static_cast<int32_t>(t->texture.uv_set_index);
            scene.textured_emitter = 1;
        }
    }
    else if (emission.nonNull() && emission->kind == 0)
    {
        // A constant emission multiplies the base lane by lane: a base of 2 and an emission of 0.5
        // are stored as 1.
        if (const ConstantSpectrumMatParameter* c =
                dynamic_cast<const ConstantSpectrumMatParameter*>(emission.getPointer()))
            for (int k = 0; k < 8; ++k)
                h.emission[k] *= c->spectrum->evaluate(openCLRecordWavelength(k));
    }
    // The header goes out first and the material's own data directly after it. writeGPUData is
    // handed the same texture list, in which an emission texture of this material is already
    // registered.
    out.writeData(&h, sizeof(h));
    material.writeGPUData(out, scene.textured_emissions);
}

// Every successful call appends a unit, but pixels are stored once per source map: a second use
// with another transform or gamma gets its own unit with the same data offset.
void addOpenCLTexture(OpenCLSceneData& scene, const MaterialTexture& texture,
                      const UVTexCoordGenerator& generator)
{
    const Map2D& source = *texture.map;
    uint64_t offset;
    RefPtr<Map2D> map8;
    const auto found = scene.texture_images.find(&source);
    if (found != scene.texture_images.end())
    {
        map8 = found->second.first;
        offset = found->second.second;
    }
    else
    {
        map8 = eightBitMap(source);
        // The block starts at the current end of the texture data, and the size then grows by the
        // block's bytes. A 1024 x 512 map with 3 bytes per pixel moves the next offset on by
        // 1572864. Uploads are therefore listed in order of rising offset.
        offset = scene.texture_data_size;
        scene.texture_images.emplace(&source, OpenCLTextureBlock(map8, offset));
        scene.texture_uploads.push_back(OpenCLTextureBlock(map8, offset));
        scene.texture_data_size +=
            (uint64_t)map8->width() * map8->height() * map8->bytesPerPixel();
    }

    OpenCLTextureUnit u;
    std::memset(&u, 0, sizeof(u));
    // With row-major storage, element 1 is row 0, column 1 and goes to m01, while element 2 goes
    // to m10; swapping them would transpose the transform.
    const float* m = generator.matrix.e; // row-major
    u.m00 = m[0];
    u.m10 = m[2];
    u.m01 = m[1];
    u.m11 = m[3];
    u.t0 = generator.translation.x;
    u.t1 = generator.translation.y;
    // Sizes come from the 8-bit map because they describe the stored block: a 16-bit RGB source
    // has 6 bytes per pixel, its block 3.
    u.width = map8->width();
    u.height = map8->height();
    u.bytes_per_pixel = map8->bytesPerPixel();
    u.data_offset = static_cast<uint32_t>(offset);
    u.uv_set = static_cast<int32_t>(texture.uv_set_index);
    u.gamma = texture.gamma;
    u.a = texture.a;
    u.b = texture.b;
    u.c = texture.c;
    scene.texture_units.push_back(u);
}
