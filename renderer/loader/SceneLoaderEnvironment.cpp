/*
 * Maps a background material to an environment emitter by its type. Sun/sky materials choose
 * between two sky models by name, and diffuse ones become a uniform or a textured emitter. A sum
 * of one sun/sky and one diffuse child calls the same builder for each child and joins the two
 * results with their weights. A null emitter is a valid result and means a background that gives
 * no light, while unsupported combinations throw SceneLoaderExcep.
 */
#include "renderer/loader/SceneLoader.h"

#include "api/materials/CompoundMaterials.h"
#include "api/materials/DisplacementParam.h"
#include "api/materials/Material.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/SceneNodeMaterial.h"
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "renderer/lights/EnvEmitter.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/lights/MapEnvEmitter.h"
#include "renderer/lights/SkyLight.h"
#include "renderer/lights/SkyModel2.h"
#include "renderer/lights/SunSkyMapSumEnvEmitter.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/spectra/Spectrum.h"
#include "renderer/spectra/SpectrumGraph.h"
#include "renderer/world/World.h"

#include <cmath>
#include <string>

// The background material as the world's environment emitter.

namespace Vestra
{

namespace
{

// Discards whatever print output a sky model writes when the context has none.
class SilentPrintOutput : public ::PrintOutput
{
public:
    void print(const std::string&) override {}
    void printStr(const std::string&) override {}
};

// Picks the sky model by the exact text of the material's model name, and any other name fails the
// load. Both models get the sun direction scaled to length 1, so the stored direction may have any
// length except zero.
RefPtr<::EnvEmitter> buildSunSky(SceneLoadContext& context, const SunSkyMaterial& material)
{
    const double len = std::sqrt(material.sundir[0] * material.sundir[0] +
                                 material.sundir[1] * material.sundir[1] +
                                 material.sundir[2] * material.sundir[2]);
    const double dx = material.sundir[0] / len, dy = material.sundir[1] / len,
                 dz = material.sundir[2] / len;
    const std::string model = material.model.toStdString();
    if (model == "original")
    {
        // SkyLight takes its output by reference and so cannot be given a null one. This object
        // stands in for it and is declared ahead of the choice, so that it lives through the
        // constructor call.
        SilentPrintOutput silent;
        ::PrintOutput& log = context.printOutput != nullptr ? *context.printOutput : silent;
        return RefPtr<::EnvEmitter>(new ::SkyLight(dx, dy, dz, material.extra_atmospheric,
                                                   material.enable_sky, log, material.sky_layer,
                                                   material.turbidity, material.sun_layer));
    }
    // This model takes the resources path but no turbidity, extra atmosphere or sky switch, so
    // those settings matter to the other model only. The fourth component is 0 because the vector
    // is a direction.
    if (model == "captured-simulation")
        return RefPtr<::EnvEmitter>(new ::SkyModel2(
            context.resourcesPath,
            Vec4f(static_cast<float>(dx), static_cast<float>(dy), static_cast<float>(dz), 0.f),
            material.sky_layer, material.sun_layer));
    throw SceneLoaderExcep("Invalid sun sky model type: '" + model + "'");
}

// Returns null when the index is past the end, the entry is empty or the weight is not a constant,
// so that the caller has one test for all three. The pointer is borrowed from the list and must
// not outlive it.
const ConstantDisplacementParam* constantWeight(const Vector<Reference<DisplacementParam>>& weights,
                                                size_t i)
{
    // The order matters: the bounds test guards the indexing, and the type test guards the cast
    // below.
    if (i >= weights.size() || weights[i].isNull() || weights[i]->getType() != 0)
        return nullptr;
    return static_cast<const ConstantDisplacementParam*>(weights[i].getPointer());
}

} // namespace

RefPtr<::EnvEmitter> SceneLoader::buildEnvEmitter(SceneLoadContext& context,
                                                  const Reference<Material>& material)
{
    if (material.isNull())
        throw SceneLoaderExcep("Invalid background material.");
    try
    {
        switch (material->getType())
        {
        // The type value is what makes the cast to the material's class valid, here and in the
        // cases below.
        case Material::SunSky:
            return buildSunSky(context, static_cast<const SunSkyMaterial&>(*material));

        case Material::Diffuse:
        {
            const Material& diffuse = *material;
            // Without a base emission there is nothing to emit. A plain background accepts the
            // null result, while the sum case below turns it into an error.
            if (diffuse.base_emission.isNull())
                return RefPtr<::EnvEmitter>();
            if (diffuse.base_emission->getType() != 0)
                throw SceneLoaderExcep(
                    "Background diffuse material base emission must be constant.");
            const RefPtr<::Spectrum> base = buildSpectrum(
                static_cast<const ConstantWavelengthDependentParam&>(*diffuse.base_emission)
                    .spectrum);
            const int32_t layer = static_cast<int32_t>(diffuse.layer);
            // With no emission to scale it, the base spectrum is used alone.
            if (diffuse.emission.isNull())
                return RefPtr<::EnvEmitter>(new ::IsotropicEnvEmitter(base, layer));

            switch (diffuse.emission->getType())
            {
            case 2:
            {
                ::MaterialTexture texture;
                // A texture cannot be multiplied into one spectrum the way a constant can, so the
                // base and the texture go to the emitter separately.
                getTexture(
                    context, diffuse.name,
                    static_cast<const TextureWavelengthDependentParam&>(*diffuse.emission).texture,
                    texture);
                return RefPtr<::EnvEmitter>(new ::MapEnvEmitter(base, texture, layer));
            }
            case 0:
            {
                // Two constants are folded into one spectrum by multiplying them wavelength by
                // wavelength: 0.5 in the base and 0.4 in the scale give 0.2.
                const RefPtr<::Spectrum> scale = buildSpectrum(
                    static_cast<const ConstantWavelengthDependentParam&>(*diffuse.emission)
                        .spectrum);
                float values[32];
                for (int i = 0; i < 32; ++i)
                {
                    // The 32 samples are spread evenly with both ends included: i = 0 gives 399
                    // and i = 31 gives 399 + 302 = 701, about 9.74 apart. The same ends and count
                    // are given to SpectrumGraph below, so they have to change together.
                    const float wavelength = 399.f + static_cast<float>(i) * 302.f / 31.f;
                    values[i] = base->evaluate(wavelength) * scale->evaluate(wavelength);
                }
                return RefPtr<::EnvEmitter>(new ::IsotropicEnvEmitter(
                    RefPtr<::Spectrum>(new ::SpectrumGraph(32, values, 399.f, 701.f, 1.0)), layer));
            }
            default:
                throw SceneLoaderExcep("Only constant or texture emission parameter supported for "
                                       "background material currently.");
            }
        }

        case Material::Sum:
        {
            const SumMaterial& sum = static_cast<const SumMaterial&>(*material);
            if (sum.mat_nodes.size() != 2)
                throw SceneLoaderExcep(
                    "only Sum material with 2 child materials supported currently.");
            // One weight per child: a short list is refused like a non-constant weight.
            const ConstantDisplacementParam* w0 = constantWeight(sum.weights, 0);
            const ConstantDisplacementParam* w1 =
                w0 != nullptr ? constantWeight(sum.weights, 1) : nullptr;
            if (w0 == nullptr || w1 == nullptr)
                throw SceneLoaderExcep(
                    "only constant weights for background material supported currently.");

            // A missing child node leaves its entry null. The type test below is false for a null
            // entry, so such a sum is refused.
            Reference<Material> children[2];
            for (int i = 0; i < 2; ++i)
                if (sum.mat_nodes[i].nonNull())
                    children[i] = sum.mat_nodes[i]->material;
            auto is = [&](int i, int32_t type)
            { return children[i].nonNull() && children[i]->getType() == type; };
            // Both kinds must be present, in either order. With two children this also rules out
            // two of the same kind.
            if (!(is(0, Material::SunSky) || is(1, Material::SunSky)) ||
                !(is(0, Material::Diffuse) || is(1, Material::Diffuse)))
                throw SceneLoaderExcep("only Sum material with one sun/sky child and one diffuse "
                                       "child supported currently.");
            const int sun_sky_index = is(0, Material::SunSky) ? 0 : 1;
            const int diffuse_index = 1 - sun_sky_index;
            // The nested calls go no deeper than one level, since the children are now known to be
            // sun/sky and diffuse, and neither case calls the builder again.
            const RefPtr<::EnvEmitter> sun_sky = buildEnvEmitter(context, children[sun_sky_index]);
            const RefPtr<::EnvEmitter> second = buildEnvEmitter(context, children[diffuse_index]);
            // The sum needs both parts; a diffuse child that emits nothing has no emitter.
            if (second.isNull())
                throw SceneLoaderExcep("The diffuse child of a sun/sky sum background material "
                                       "must have a base emission.");
            // The weights are in the order of the children and are picked with the same indices,
            // so each stays with its own child. With the diffuse child first and weights 0.3 and
            // 0.7, sun_sky_index is 1: the sky gets 0.7 and the diffuse part 0.3.
            const double weights[2] = {w0->value, w1->value};
            return RefPtr<::EnvEmitter>(new ::SunSkyMapSumEnvEmitter(
                sun_sky, second, static_cast<float>(weights[sun_sky_index]),
                static_cast<float>(weights[diffuse_index])));
        }

        default:
            throw SceneLoaderExcep("Unhandled background material type.");
        }
    }
    catch (WorldExcep& e)
    {
        throw SceneLoaderExcep(e.what());
    }
    catch (Vestra::Exception& e)
    {
        throw SceneLoaderExcep(e.what());
    }
}

} // namespace Vestra
