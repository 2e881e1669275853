/*
 * Copies spectra, rotations, texture-coordinate generators, textures and shaders from API objects
 * into editable records and builds new API objects back from them. The records that come in
 * several kinds keep one slot per kind and a type code: a read fills the slot of the incoming kind
 * and then sets the code, and a build looks only at the slot the code names. The records nest, a
 * texture holding a generator record and that one two rotation records, so reads and builds run
 * down the chain and an exception from an inner build passes up through the outer ones.
 */
#include "qt/material_editor/UIValueRecords.h"

#include "api/host/String.h"
#include "api/host/Vector.h"
#include "foundation/Exception.h"

#include <algorithm>
#include <utility>

using Vestra::Reference;

namespace
{

// A clone of the API object as its concrete type. Only called once the type code has said what
// the object is.
template <class Derived, class Base> Reference<Derived> cloneAs(const Reference<Base>& object)
{
    // A clone comes back typed as the base, so the cast goes through the raw pointer; copy keeps
    // the object alive until the returned reference holds it too. The cast itself is unchecked,
    // hence the need for a matching type code.
    Reference<Base> copy = object->clone();
    return Reference<Derived>(static_cast<Derived*>(copy.getPointer()));
}

} // namespace

// --- UISpectrum ---------------------------------------------------------------------------------

UISpectrum::UISpectrum()
    : type(2), blackbody_spectrum(new Vestra::BlackBodySpectrum(6500.0, 1.0)),
      peak_spectrum(new Vestra::PeakSpectrum(500.0, 200.0, 50.0, 0.0)),
      rgb_spectrum(new Vestra::RGBSpectrum(0.8, 0.8, 0.8, 2.2)), uniform_spectrum(), rgb_gain(1.0)
{
    // Two equal samples at the ends of the range make a flat 0.8. The range is in metres here,
    // 4e-7 to 7e-7 being 400 to 700 nm, whereas the peak spectrum above is given in nanometres.
    Vestra::Vector<double> values;
    values.push_back(0.8);
    values.push_back(0.8);
    regular_spectrum = new Vestra::RegularSpectrum(4e-7, 7e-7, values);
    uniform_spectrum = new Vestra::UniformSpectrum(1.0);
}

void UISpectrum::readFromSpectrum(const Reference<Vestra::Spectrum>& spectrum)
{
    if (spectrum.isNull())
        return;
    const int32_t code = spectrum->getType();
    switch (code)
    {
    case 0:
        blackbody_spectrum = cloneAs<Vestra::BlackBodySpectrum>(spectrum);
        break;
    case 1:
        peak_spectrum = cloneAs<Vestra::PeakSpectrum>(spectrum);
        break;
    case 2:
    {
        // The scaling below works on this clone, so the scene's own colour keeps its values.
        Reference<Vestra::RGBSpectrum> rgb = cloneAs<Vestra::RGBSpectrum>(spectrum);
        // For (2, 1, 0.5) the largest is 2, so (1, 0.5, 0.25) is stored with gain 2, and
        // getSpectrum() multiplies back to (2, 1, 0.5). Dividing only above 1 also means that
        // black never leads to a division by zero.
        const double largest = std::max(rgb->rgb[0], std::max(rgb->rgb[1], rgb->rgb[2]));
        if (largest > 1.0)
        {
            for (double& component : rgb->rgb)
                component /= largest;
            rgb_gain = largest;
        }
        rgb_spectrum = rgb;
        break;
    }
    case 3:
        regular_spectrum = cloneAs<Vestra::RegularSpectrum>(spectrum);
        break;
    case 4:
        uniform_spectrum = cloneAs<Vestra::UniformSpectrum>(spectrum);
        break;
    default:
        break;
    }
    // Set last, so that a clone that throws leaves the old kind together with its old values. An
    // unknown code gets here too, with no slot changed.
    type = code;
}

// The result is always a new object, so the caller can put it into the scene while the editors go
// on changing the slots in place.
Reference<Vestra::Spectrum> UISpectrum::getSpectrum() const
{
    switch (type)
    {
    case 0:
        return blackbody_spectrum->clone();
    case 1:
        return peak_spectrum->clone();
    case 2:
        // The gain scales the three components only; the gamma is passed on as it was read.
        return new Vestra::RGBSpectrum(rgb_spectrum->rgb[0] * rgb_gain,
                                       rgb_spectrum->rgb[1] * rgb_gain,
                                       rgb_spectrum->rgb[2] * rgb_gain, rgb_spectrum->gamma);
    case 3:
        return regular_spectrum->clone();
    case 4:
        return uniform_spectrum->clone();
    default:
        throw Vestra::Exception("Unknown spectrum type.");
    }
}

// --- UIRotation ---------------------------------------------------------------------------------

UIRotation::UIRotation()
    : type(1), axis_rotation(new Vestra::AxisRotation(0.0, 0.0, 1.0, 0.0)),
      matrix_rotation(new Vestra::MatrixRotation())
{
}

void UIRotation::readFromRotation(const Reference<Vestra::Rotation>& rotation)
{
    if (rotation.isNull())
        return;
    // Only the slot of the incoming kind is replaced: after reading a matrix, the earlier axis and
    // angle are still there to switch back to. An unknown code matches neither branch and is
    // merely stored, which makes buildRotation() throw.
    const int32_t code = rotation->getType();
    if (code == 1)
        axis_rotation = cloneAs<Vestra::AxisRotation>(rotation);
    else if (code == 0)
        matrix_rotation = cloneAs<Vestra::MatrixRotation>(rotation);
    type = code;
}

Reference<Vestra::Rotation> UIRotation::buildRotation() const
{
    if (type == 1)
        return axis_rotation->clone();
    if (type == 0)
        return matrix_rotation->clone();
    throw Vestra::Exception("Unknown rotation type.");
}

// --- UITexCoordGenerator ------------------------------------------------------------------------

UITexCoordGenerator::UITexCoordGenerator()
    : type(0), uv_generator(new Vestra::UVTexCoordGenerator()),
      spherical_rotation(new UIRotation()), spherical_env_rotation(new UIRotation())
{
}

void UITexCoordGenerator::readFromGenerator(const Reference<Vestra::TexCoordGenerator>& generator)
{
    if (generator.isNull())
        return;
    // For the two spherical kinds only the rotation is kept, not the generator object, since
    // buildGenerator() wraps a new generator around it. A null rotation is ignored by
    // readFromRotation(), yet the kind still changes.
    const int32_t code = generator->getType();
    if (code == 0)
        uv_generator = cloneAs<Vestra::UVTexCoordGenerator>(generator);
    else if (code == 1)
        spherical_rotation->readFromRotation(
            static_cast<const Vestra::SphericalTexCoordGenerator*>(generator.getPointer())
                ->rotation);
    else if (code == 2)
        spherical_env_rotation->readFromRotation(
            static_cast<const Vestra::SphericalEnvTexCoordGenerator*>(generator.getPointer())
                ->rotation);
    type = code;
}

Reference<Vestra::TexCoordGenerator> UITexCoordGenerator::buildGenerator() const
{
    switch (type)
    {
    case 2:
        // The rotation is built before the generator that takes it, so an unknown rotation code
        // throws here even though the generator's own code is valid.
        return new Vestra::SphericalEnvTexCoordGenerator(spherical_env_rotation->buildRotation());
    case 1:
        return new Vestra::SphericalTexCoordGenerator(spherical_rotation->buildRotation());
    case 0:
        return uv_generator->clone();
    default:
        throw Vestra::Exception("Unknown tex coord generator type.");
    }
}

// --- UITexture ----------------------------------------------------------------------------------

UITexture::UITexture()
    : a(0.0), b(1.0), c(0.0), uv_set_index(0), exponent(2.2), exponent_set(false),
      tex_coord_generator(new UITexCoordGenerator()), smooth(false)
{
}

void UITexture::readFromTexture(const Vestra::Texture& texture)
{
    // The generator is read first: it is the only step that allocates, so a failure leaves the
    // record as it was.
    tex_coord_generator->readFromGenerator(texture.tex_coord_generation);
    path = texture.path.toStdString();
    a = texture.a;
    b = texture.b;
    c = texture.c;
    uv_set_index = texture.uv_set_index;
    exponent = texture.exponent;
    exponent_set = texture.exponent_set;
    smooth = texture.smooth;
}

Vestra::Texture UITexture::buildTexture() const
{
    Vestra::Texture texture;
    // Gives the texture a generator of its own, so later edits of tex_coord_generator do not reach
    // it.
    texture.tex_coord_generation = tex_coord_generator->buildGenerator();
    texture.path = path;
    texture.a = a;
    texture.b = b;
    texture.c = c;
    texture.uv_set_index = uv_set_index;
    texture.exponent = exponent;
    texture.exponent_set = exponent_set;
    texture.smooth = smooth;
    return texture;
}

// --- UIShader -----------------------------------------------------------------------------------

UIShader::UIShader() : wavelength_dependent(false), wavelength_dependence_allowed(false) {}

void UIShader::readFromShaderInfo(const Reference<Vestra::ShaderInfo>& shader_info)
{
    if (shader_info.isNull())
        return;
    const Vestra::ShaderInfo& info = *shader_info;
    // Gathered aside and swapped in, so that a failure part-way leaves the record as it was.
    std::vector<Reference<Vestra::ShaderParam>> new_params;
    // The size is an upper bound, as null parameters are skipped: three entries with one null give
    // two, and those after the null move up by one place.
    new_params.reserve(info.params.size());
    for (const Reference<Vestra::ShaderParam>& param : info.params)
        if (param.nonNull())
            new_params.push_back(param->clone());
    std::vector<std::string> new_includes;
    new_includes.reserve(info.includes.size());
    for (const Vestra::String& include : info.includes)
        new_includes.push_back(include.toStdString());
    // Copy construction gives each copy a clone of its generator.
    std::vector<Vestra::Texture> new_textures(info.textures.begin(), info.textures.end());
    std::string new_shader = info.shader.toStdString();

    // Swapping standard containers only exchanges their contents and does not throw, so the four
    // parts change together. The old contents go away with the locals at the end of the function.
    params.swap(new_params);
    includes.swap(new_includes);
    textures.swap(new_textures);
    shader.swap(new_shader);
}

// Only these four parts go into the result; the two wavelength flags have no place in it, so a
// caller that needs them must take them from the record.
Reference<Vestra::ShaderInfo> UIShader::buildShaderInfo() const
{
    // These temporary lists still point at the record's own parameter objects; the separation
    // happens in the constructor call at the end.
    Vestra::Vector<Reference<Vestra::ShaderParam>> info_params;
    info_params.reserve(params.size());
    for (const Reference<Vestra::ShaderParam>& param : params)
        info_params.push_back(param);
    Vestra::Vector<Vestra::String> info_includes;
    info_includes.reserve(includes.size());
    for (const std::string& include : includes)
        info_includes.push_back(Vestra::String(include));
    Vestra::Vector<Vestra::Texture> info_textures;
    info_textures.reserve(textures.size());
    for (const Vestra::Texture& texture : textures)
        info_textures.push_back(texture);
    // The shader info's constructor clones the parameters and gives each texture its own
    // generator, so the new info shares nothing with the record.
    return new Vestra::ShaderInfo(info_params, info_includes, info_textures,
                                  Vestra::String(shader));
}
