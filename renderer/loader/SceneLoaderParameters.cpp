/*
 * Turns the scene API's material parameters into the renderer's own parameter objects, in four
 * families: spectrum, scalar, displacement and vec3. Each builder returns null for a null
 * parameter and otherwise switches on getType(), whose value decides the class the parameter is
 * cast to. Shader forms collect their textures and parameter text in shaderParameterInputs and are
 * constructed inside rethrowingFamily; texture forms settle the coordinate generator first and
 * then let getTexture fill the binding. The require methods wrap three of the builders and turn a
 * null result into an error naming the parameter and the material.
 */
#include "renderer/loader/SceneLoader.h"

#include "api/materials/DisplacementParam.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/materials/Vec3Param.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "api/scene/Rotation.h"
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "renderer/shaders/ShaderMatParameters.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/textures/TexCoordGenerators.h"
#include "renderer/textures/TextureMatParameters.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Vestra
{

namespace
{

// The compiler's failure in the family's exception class, as the loader's.
template <class Make> auto rethrowingFamily(Make make) -> decltype(make())
{
    // The return type is deduced from make(), so one wrapper serves the RefPtr type of each
    // family. Exceptions of classes not caught here leave with their own type.
    try
    {
        return make();
    }
    catch (const SpectrumMatParameterExcep& e)
    {
        throw SceneLoaderExcep(e.what());
    }
    catch (const DisplaceMatParameterExcep& e)
    {
        throw SceneLoaderExcep(e.what());
    }
    catch (const Vestra::Exception& e)
    {
        throw SceneLoaderExcep(e.what());
    }
}

// The generator of a texture parameter; the texture's own record must have one.
const TexCoordGenerator& generatorOf(const Texture& texture)
{
    // The check comes before the dereference below, and the message carries the path because the
    // caller's material name is not known here.
    if (texture.tex_coord_generation.isNull())
        throw SceneLoaderExcep("Texture tex coord generation is null. (path: '" +
                               texture.path.toStdString() + "')");
    // The reference points at the generator held by the texture, so it must not be used after the
    // texture lets go of it.
    return *texture.tex_coord_generation;
}

::UVTexCoordGenerator engineUVGenerator(const TexCoordGenerator& generator)
{
    // The cast is unchecked: callers must have seen getType() == 0. Inside this namespace the
    // plain name means the API class, while the name with leading colons is the renderer's class,
    // which takes floats where the API values are cast down.
    const UVTexCoordGenerator& uv = static_cast<const UVTexCoordGenerator&>(generator);
    return ::UVTexCoordGenerator(Matrix2f((float)uv.matrix[0], (float)uv.matrix[1],
                                          (float)uv.matrix[2], (float)uv.matrix[3]),
                                 Vec2f((float)uv.translation[0], (float)uv.translation[1]));
}

// The UV generator of a texture parameter of a family that has no spherical form.
::UVTexCoordGenerator requireUVGenerator(const Texture& texture, const char* family)
{
    // A missing generator and a generator of the wrong type give different errors. The family only
    // goes into the text: "scalar" yields "Invalid tex coord generation type for scalar param".
    // The type test must stay ahead of engineUVGenerator, which casts without looking.
    const TexCoordGenerator& generator = generatorOf(texture);
    if (generator.getType() != 0)
        throw SceneLoaderExcep(std::string("Invalid tex coord generation type for ") + family +
                               " param");
    return engineUVGenerator(generator);
}

} // namespace

// Collects what the shader forms of all four families hand to their constructors. The material's
// shared shader may be null, which leaves a null pointer and an empty shared text; the parameter's
// own shader may not. Textures are taken from the parameter's own shader only, while parameter
// text is produced for both.
ParameterShaderInputs SceneLoader::shaderParameterInputs(SceneLoadContext& context,
                                                         const String& material_name,
                                                         const Reference<ShaderInfo>& shader_info,
                                                         const Reference<ShaderInfo>& shared)
{
    // The API never leaves a shader parameter without its shader; a hand-built graph might.
    if (shader_info.isNull())
        throw SceneLoaderExcep("Shader parameter without a shader.");
    ParameterShaderInputs inputs;
    inputs.shared_shader_info = shared.getPointer();
    inputs.shader_info = shader_info.getPointer();
    inputs.resources_dir = context.resourcesPath;
    loadShaderTextures(context, material_name, shader_info->textures, inputs.textures);
    inputs.shared_parameter_text = buildShaderParamSource(shared);
    inputs.parameter_text = buildShaderParamSource(shader_info);
    return inputs;
}

// Here type 0 is a constant spectrum, 1 a shader and 2 a texture. A null result means only that no
// parameter was given; failures are thrown, so callers can treat null as "absent".
RefPtr<::SpectrumMatParameter> SceneLoader::buildSpectrumMatParameter(
    SceneLoadContext& context, const String& material_name,
    const Reference<WavelengthDependentParam>& param,
    const Reference<ShaderInfo>& shared_shader_info)
{
    if (param.isNull())
        return RefPtr<::SpectrumMatParameter>();
    switch (param->getType())
    {
    case 0:
    {
        const Reference<Spectrum>& source =
            static_cast<const ConstantWavelengthDependentParam&>(*param).spectrum;
        // The parameter can exist without its spectrum, so this is tested separately from the null
        // parameter above and is an error, not an absent parameter.
        if (source.isNull())
            throw SceneLoaderExcep("Constant parameter without a spectrum.");
        return RefPtr<::SpectrumMatParameter>(
            new ConstantSpectrumMatParameter(buildSpectrum(source)));
    }
    case 1:
    {
        const ParameterShaderInputs inputs = shaderParameterInputs(
            context, material_name,
            static_cast<const ShaderWavelengthDependentParam&>(*param).shader_info,
            shared_shader_info);
        // The lambda captures inputs by reference, which holds because rethrowingFamily runs it
        // before returning. Only the construction is wrapped; an exception raised while gathering
        // the inputs passes on in its own class.
        return rethrowingFamily([&] {
            return RefPtr<::SpectrumMatParameter>(new ShaderSpectrumMatParameter(inputs));
        });
    }
    case 2:
    {
        const Texture& texture = static_cast<const TextureWavelengthDependentParam&>(*param).texture;
        // This is the one family here that also accepts spherical mappings, hence the switch on
        // the generator's type where the others call requireUVGenerator.
        const TexCoordGenerator& generator = generatorOf(texture);
        ::MaterialTexture binding;
        switch (generator.getType())
        {
        case 0:
        {
            const ::UVTexCoordGenerator uv = engineUVGenerator(generator);
            // The binding receives a generator from getTexture as well. The typed one is passed
            // beside it because the parameter class is a template over the concrete generator
            // type.
            getTexture(context, material_name, texture, binding);
            return RefPtr<::SpectrumMatParameter>(
                new TextureSpectrumMatParameter<::UVTexCoordGenerator>(binding, uv));
        }
        case 1:
        case 2:
        {
            // The environment form binds the latitude-longitude copy, which the spherical
            // mapping then addresses.
            const Reference<Rotation>& rotation =
                generator.getType() == 1
                    ? static_cast<const SphericalTexCoordGenerator&>(generator).rotation
                    : static_cast<const SphericalEnvTexCoordGenerator&>(generator).rotation;
            // A missing rotation is an error only for the environment form, type 2. For type 1 it
            // means an unrotated mapping, supplied a few lines below.
            if (generator.getType() == 2 && rotation.isNull())
                throw SceneLoaderExcep(
                    "SphericalEnvTexCoordGenerator world_to_texture_matrix (rotation) was null.");
            // Declared outside the try block so that it outlives it: only the generator's
            // construction is guarded, and the object is still needed once the texture has been
            // fetched.
            RefPtr<::SphericalTexCoordGenerator> spherical;
            try
            {
                spherical = new ::SphericalTexCoordGenerator(
                    rotation.nonNull() ? rotation : Reference<Rotation>(new MatrixRotation()));
            }
            catch (Vestra::Exception& e)
            {
                throw SceneLoaderExcep(e.what());
            }
            // For type 2 getTexture swaps in the latitude-longitude map, which is why both
            // spherical types can share the renderer's SphericalTexCoordGenerator from here on.
            getTexture(context, material_name, texture, binding);
            return RefPtr<::SpectrumMatParameter>(
                new TextureSpectrumMatParameter<::SphericalTexCoordGenerator>(binding,
                                                                             *spherical));
        }
        default:
            throw SceneLoaderExcep("internal error a");
        }
    }
    default:
        throw SceneLoaderExcep("Internal Error while loading Spectrum Parameter");
    }
}

// Uses the same type numbers as the spectrum builder: 0 constant, 1 shader, 2 texture. Textures
// must be UV mapped.
RefPtr<::ScalarMatParameter> SceneLoader::buildScalarMatParameter(
    SceneLoadContext& context, const String& material_name,
    const Reference<WavelengthIndependentParam>& param,
    const Reference<ShaderInfo>& shared_shader_info)
{
    if (param.isNull())
        return RefPtr<::ScalarMatParameter>();
    switch (param->getType())
    {
    case 0:
        return RefPtr<::ScalarMatParameter>(new ConstantScalarMatParameter(
            (float)static_cast<const ConstantWavelengthIndependentParam&>(*param).value));
    case 1:
    {
        const ParameterShaderInputs inputs = shaderParameterInputs(
            context, material_name,
            static_cast<const ShaderWavelengthIndependentParam&>(*param).shader_info,
            shared_shader_info);
        return rethrowingFamily([&] {
            return RefPtr<::ScalarMatParameter>(new ShaderScalarMatParameter(inputs));
        });
    }
    case 2:
    {
        const Texture& texture =
            static_cast<const TextureWavelengthIndependentParam&>(*param).texture;
        // The mapping is checked before getTexture runs, so a spherical generator is rejected
        // without an image being loaded for it.
        const ::UVTexCoordGenerator uv = requireUVGenerator(texture, "scalar");
        ::MaterialTexture binding;
        getTexture(context, material_name, texture, binding);
        return RefPtr<::ScalarMatParameter>(
            new TextureScalarMatParameter<::UVTexCoordGenerator>(binding, uv));
    }
    default:
        throw SceneLoaderExcep("Internal Error while loading Scalar Parameter");
    }
}

// Numbered like the scalar family, 0 constant, 1 shader, 2 texture, and likewise limited to UV
// mapped textures. Null gives null, which requireDisplaceMatParameter turns into an error.
RefPtr<::DisplaceMatParameter> SceneLoader::buildDisplaceMatParameter(
    SceneLoadContext& context, const String& material_name,
    const Reference<DisplacementParam>& param, const Reference<ShaderInfo>& shared_shader_info)
{
    if (param.isNull())
        return RefPtr<::DisplaceMatParameter>();
    switch (param->getType())
    {
    case 0:
        return RefPtr<::DisplaceMatParameter>(new ConstantDisplaceMatParameter(
            static_cast<const ConstantDisplacementParam&>(*param).value));
    case 1:
    {
        const ParameterShaderInputs inputs = shaderParameterInputs(
            context, material_name,
            static_cast<const ShaderDisplacementParam&>(*param).shader_info,
            shared_shader_info);
        return rethrowingFamily([&] {
            return RefPtr<::DisplaceMatParameter>(new ShaderDisplaceMatParameter(inputs));
        });
    }
    case 2:
    {
        const Texture& texture = static_cast<const TextureDisplacementParam&>(*param).texture;
        const ::UVTexCoordGenerator uv = requireUVGenerator(texture, "displacement");
        ::MaterialTexture binding;
        getTexture(context, material_name, texture, binding);
        return RefPtr<::DisplaceMatParameter>(
            new TextureDisplaceMatParameter<::UVTexCoordGenerator>(binding, uv, 0));
    }
    default:
        throw SceneLoaderExcep("Internal Error while loading Displacement Parameter");
    }
}

// The type numbers differ from the other three families: there is no constant form, so 0 is a
// shader and 1 a texture. A case copied over from another builder with its number unchanged would
// cast to the wrong class.
RefPtr<::Vec3MatParameter> SceneLoader::buildVec3MatParameter(
    SceneLoadContext& context, const String& material_name, const Reference<Vec3Param>& param,
    const Reference<ShaderInfo>& shared_shader_info)
{
    if (param.isNull())
        return RefPtr<::Vec3MatParameter>();
    switch (param->getType())
    {
    case 0:
    {
        const ParameterShaderInputs inputs = shaderParameterInputs(
            context, material_name,
            static_cast<const ShaderVec3Param&>(*param).shader_info,
            shared_shader_info);
        return rethrowingFamily([&] {
            return RefPtr<::Vec3MatParameter>(new ShaderVec3MatParameter(inputs));
        });
    }
    case 1:
    {
        const Texture& texture = static_cast<const TextureVec3Param&>(*param).texture;
        const ::UVTexCoordGenerator uv = requireUVGenerator(texture, "vec3");
        ::MaterialTexture binding;
        getTexture(context, material_name, texture, binding);
        return RefPtr<::Vec3MatParameter>(
            new TextureVec3MatParameter<::UVTexCoordGenerator>(binding, uv));
    }
    default:
        throw SceneLoaderExcep("Internal Error while loading Vec3 Parameter");
    }
}

namespace
{

// Being noreturn tells the compiler that the require methods do not go on to return a null pointer
// after calling this.
[[noreturn]] void throwNonNull(const std::string& param_name, const String& material_name)
{
    throw SceneLoaderExcep("Parameter '" + param_name + "' must be non-null.  (In material '" +
                           material_name.toStdString() + "')");
}

} // namespace

// The builder returns an object, throws, or returns null for a null param. The error below
// therefore means that the scene left the parameter out, not that building it failed.
RefPtr<::SpectrumMatParameter> SceneLoader::requireSpectrumMatParameter(
    SceneLoadContext& context, const String& material_name,
    const Reference<WavelengthDependentParam>& param,
    const Reference<ShaderInfo>& shared_shader_info, const std::string& param_name)
{
    RefPtr<::SpectrumMatParameter> p =
        buildSpectrumMatParameter(context, material_name, param, shared_shader_info);
    if (p.isNull())
        throwNonNull(param_name, material_name);
    return p;
}

// Scalar counterpart of requireSpectrumMatParameter, for parameters a material cannot do without;
// optional ones call the builder directly and handle null.
RefPtr<::ScalarMatParameter> SceneLoader::requireScalarMatParameter(
    SceneLoadContext& context, const String& material_name,
    const Reference<WavelengthIndependentParam>& param,
    const Reference<ShaderInfo>& shared_shader_info, const std::string& param_name)
{
    RefPtr<::ScalarMatParameter> p =
        buildScalarMatParameter(context, material_name, param, shared_shader_info);
    if (p.isNull())
        throwNonNull(param_name, material_name);
    return p;
}

// Displacement counterpart of the two methods above. The parameter's name is passed in only for
// the message, as the parameter object does not supply it here.
RefPtr<::DisplaceMatParameter> SceneLoader::requireDisplaceMatParameter(
    SceneLoadContext& context, const String& material_name,
    const Reference<DisplacementParam>& param, const Reference<ShaderInfo>& shared_shader_info,
    const std::string& param_name)
{
    RefPtr<::DisplaceMatParameter> p =
        buildDisplaceMatParameter(context, material_name, param, shared_shader_info);
    if (p.isNull())
        throwNonNull(param_name, material_name);
    return p;
}

// Maps an exponent to a roughness with (2 / (e + 2))^(1/6), so larger exponents give smaller
// roughness. Exponent 0 gives 1, and 126 gives (1/64)^(1/6) = 0.5. Unlike the builders it rejects
// null, so the caller must know that an exponent exists.
RefPtr<::ScalarMatParameter> SceneLoader::buildRoughnessFromExponent(
    SceneLoadContext& context, const String& material_name,
    const Reference<WavelengthIndependentParam>& exponent)
{
    if (exponent.isNull())
        throw SceneLoaderExcep("Internal error: no exponent to convert to a roughness.");
    switch (exponent->getType())
    {
    case 0:
    {
        const float e = (float)static_cast<const ConstantWavelengthIndependentParam&>(*exponent).value;
        // The clamp keeps the base within 0 to 1: an exponent of -5 counts as 0 and gives
        // roughness 1. The argument order matters for NaN, since std::max returns its first
        // argument when the comparison is false; swapped, a NaN would turn into 0.
        const float clamped = std::max(e, 0.f); // a NaN stays NaN
        return RefPtr<::ScalarMatParameter>(
            new ConstantScalarMatParameter(std::pow(2.f / (clamped + 2.f), 1.f / 6.f)));
    }
    case 1:
        // A shader's result is not a number that can be converted at load time, so a fixed
        // roughness stands in and loading goes on. The warning depends on an output being present;
        // the fallback does not.
        if (context.printOutput != nullptr)
            context.printOutput->print("WARNING: Material '" + material_name.toStdString() +
                                       "': a shader exponent cannot be converted to a roughness; "
                                       "roughness 0.4 is used.");
        return RefPtr<::ScalarMatParameter>(new ConstantScalarMatParameter(0.4f));
    case 2:
    {
        const Texture& texture =
            static_cast<const TextureWavelengthIndependentParam&>(*exponent).texture;
        // The bound texture still holds exponents, so the parameter class is
        // ExponentTextureScalarMatParameter and not the plain TextureScalarMatParameter, which
        // would take the values as roughness.
        const ::UVTexCoordGenerator uv = requireUVGenerator(texture, "scalar");
        ::MaterialTexture binding;
        getTexture(context, material_name, texture, binding);
        return RefPtr<::ScalarMatParameter>(
            new ExponentTextureScalarMatParameter<::UVTexCoordGenerator>(binding, uv));
    }
    default:
        throw SceneLoaderExcep("Unhandled exponent param type.");
    }
}

} // namespace Vestra
