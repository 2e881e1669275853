/*
 * Holds the editable state of single material and medium channels and converts it from and to the
 * renderer's API parameters. The constructors allocate the alternatives up front, so reads and
 * builds use them without null checks. A read dispatches on the parameter's type code, copies the
 * matching source into the record and then stores the kind; a build dispatches on that kind and
 * makes a new parameter. The spectral, scalar and displacement records share two templates for
 * this and supply only their handling of the constant. The normal-map and volume records have
 * their own code, because their kinds differ.
 */
#include "qt/material_editor/UIChannelRecords.h"

#include "foundation/Exception.h"

#include <algorithm>
#include <cmath>

using Vestra::Reference;

namespace
{

// The default programs: a function head, a line feed, one tab and the body.
const char* const SPECTRAL_DEFAULT_PROGRAM = "def eval(vec3 pos) vec3 :\n\tvec3(0.1)";
// The head follows the family: a scalar program returns a real and a spectral one a vec3, while
// the displacement program below takes no position.
const char* const SCALAR_DEFAULT_PROGRAM = "def eval(vec3 pos) real :\n\t0.1";
const char* const DISPLACEMENT_DEFAULT_PROGRAM = "def eval() real :\n\t0.1";
const char* const NORMAL_DEFAULT_PROGRAM = "def eval(vec3 pos) vec3 :\n\tvec3(0.0, 0.0, 1.0)";

// Each call makes a separate UIShader, so two channels that start from the same text can still be
// edited independently.
RefPtr<UIShader> newShaderWithProgram(const char* program)
{
    RefPtr<UIShader> shader = new UIShader();
    shader->shader = program;
    return shader;
}

// Reads into a new record instead of an existing one, so no setting of the previous texture
// survives and a holder of the old UITexture sees no change. For the same reason, presets made on
// a channel's default texture, such as the slopes UIMaterial sets, are gone once a texture has
// been read.
UITextureRef readTexture(const Vestra::Texture& texture)
{
    UITextureRef record = new UITexture();
    record->readFromTexture(texture);
    return record;
}

// The read shared by the spectral, scalar and displacement records: the texture is a new record,
// the shader is read into the existing one, and the constant by the record's own rule. The kind
// and enabled are set last, so a failure part-way changes neither.
template <class ShaderParamT, class TextureParamT, class Record, class Param, class ReadConstant>
void readChannel(Record& record, const Reference<Param>& param, ReadConstant readConstant)
{
    if (param.isNull())
        return;
    // The code alone justifies the static_casts below; there is no run-time check. The template
    // must therefore be instantiated with the shader and texture classes of the same family as
    // Param.
    const int32_t code = param->getType();
    if (code == 2)
    {
        record.texture = readTexture(static_cast<const TextureParamT&>(*param).texture);
        record.texture_shader_mode = UIChannelMode::Texture;
    }
    else if (code == 1)
    {
        // The shader is filled in place, so the record keeps the same UIShader object across
        // reads, whereas its texture object is replaced.
        record.shader->readFromShaderInfo(static_cast<const ShaderParamT&>(*param).shader_info);
        record.texture_shader_mode = UIChannelMode::Shader;
    }
    else if (code == 0)
        readConstant(*param);
    // A constant leaves the mode alone: a texture read followed by a constant read ends with kind
    // 0 and mode Texture. A code outside 0 to 2 is stored too, with the alternatives untouched,
    // and buildChannel then throws for it.
    record.type = code;
    record.enabled = true;
}

// The build shared by the same three: a texture without a path falls back to the constant.
template <class ShaderParamT, class TextureParamT, class Param, class Record, class BuildConstant>
Reference<Param> buildChannel(const Record& record, BuildConstant buildConstant,
                              const char* unknown_kind)
{
    // The record is const here, so with an empty path its kind stays 2 and only the built
    // parameter is a constant. Once a path is filled in, the next build gives a texture again.
    if (record.type == 2 && !record.texture->path.empty())
    {
        Reference<TextureParamT> param = new TextureParamT();
        param->texture = record.texture->buildTexture();
        return param;
    }
    if (record.type == 1)
        return new ShaderParamT(record.shader->buildShaderInfo());
    // Kind 2 gets this far only with an empty path, since the first branch has returned otherwise.
    if (record.type == 0 || record.type == 2)
        return buildConstant();
    throw Vestra::Exception(unknown_kind);
}

// The roughness of the microfacet distribution that matches a Phong exponent.
double roughnessFromExponent(double exponent)
{
    // The clamp keeps the divisor at 2 or more, so the result is at most 1: an exponent of 0 or
    // below gives 1.0, and 126 gives (2 / 128)^(1/6) = 0.5.
    return std::pow(2.0 / (std::max(exponent, 0.0) + 2.0), 1.0 / 6.0);
}

} // namespace

// The argument is a plain integer, not the enumeration, so nothing points out a missing case at
// build time. A new channel needs its own case here or it is shown with the fallback text.
std::string channelTypeName(UIChannelType channel_type)
{
    switch (channel_type)
    {
    case UIChannel::Albedo:
        return "Colour";
    case UIChannel::AbsorptionLayer:
        return "Absorption layer";
    case UIChannel::SpecularReflectivity:
        return "Specular Reflectivity";
    case UIChannel::Roughness:
        return "Roughness";
    case UIChannel::BackRoughness:
        return "Roughness (back)";
    case UIChannel::Sigma:
        return "Sigma";
    case UIChannel::Blend:
        return "Blend";
    case UIChannel::Bump:
        return "Bump";
    case UIChannel::Displacement:
        return "Displacement";
    case UIChannel::BaseEmission:
        return "Base Emission";
    case UIChannel::Emission:
        return "Emission";
    case UIChannel::Absorption:
        return "Absorption";
    case UIChannel::Scattering:
        return "Scattering";
    case UIChannel::Normal:
        return "Normal";
    case UIChannel::Transmittance:
        return "Transmittance";
    case UIChannel::RF:
        return "R_F";
    case UIChannel::FresnelScale:
        return "Fresnel Scale";
    case UIChannel::BackFresnelScale:
        return "Fresnel Scale (back)";
    case UIChannel::Thickness:
        return "Thickness";
    default:
        return "Invalid channel type";
    }
}

// --- UIWavelengthDependentParam -----------------------------------------------------------------

UIWavelengthDependentParam::UIWavelengthDependentParam(UIChannelType channel_type_)
    : type(0), constant(new UISpectrum()), shader(newShaderWithProgram(SPECTRAL_DEFAULT_PROGRAM)),
      texture(new UITexture()), texture_shader_mode(UIChannelMode::None), enabled(false),
      required(false), texture_and_shader_allowed(true), channel_type(channel_type_)
{
}

// The lambda runs only for code 0, which is what makes its cast to the constant class valid. The
// spectrum is read into the existing UISpectrum, so the record keeps that object.
void UIWavelengthDependentParam::readFromParam(
    const Reference<Vestra::WavelengthDependentParam>& param)
{
    readChannel<Vestra::ShaderWavelengthDependentParam, Vestra::TextureWavelengthDependentParam>(
        *this, param,
        [this](const Vestra::WavelengthDependentParam& p)
        {
            constant->readFromSpectrum(
                static_cast<const Vestra::ConstantWavelengthDependentParam&>(p).spectrum);
        });
}

// The lambda serves kind 0 and also a texture without a path, so the constant has to stay usable
// while the channel is set to texture.
Reference<Vestra::WavelengthDependentParam> UIWavelengthDependentParam::buildParam() const
{
    return buildChannel<Vestra::ShaderWavelengthDependentParam,
                        Vestra::TextureWavelengthDependentParam, Vestra::WavelengthDependentParam>(
        *this,
        [this]() -> Reference<Vestra::WavelengthDependentParam>
        { return new Vestra::ConstantWavelengthDependentParam(constant->getSpectrum()); },
        "Unknown wavelength dependent parameter type.");
}

// --- UIWavelengthIndependentParam ---------------------------------------------------------------

UIWavelengthIndependentParam::UIWavelengthIndependentParam(UIChannelType channel_type_)
    : type(0), constant(new Vestra::ConstantWavelengthIndependentParam(1.0)),
      shader(newShaderWithProgram(SCALAR_DEFAULT_PROGRAM)), texture(new UITexture()),
      texture_shader_mode(UIChannelMode::None), enabled(false), required(false),
      channel_type(channel_type_)
{
}

// Here the constant is replaced by a new object holding the value, so neither the API parameter
// nor a holder of the previous constant is tied to later edits of the record.
void UIWavelengthIndependentParam::readFromParam(
    const Reference<Vestra::WavelengthIndependentParam>& param)
{
    readChannel<Vestra::ShaderWavelengthIndependentParam,
                Vestra::TextureWavelengthIndependentParam>(
        *this, param,
        [this](const Vestra::WavelengthIndependentParam& p)
        {
            constant = new Vestra::ConstantWavelengthIndependentParam(
                static_cast<const Vestra::ConstantWavelengthIndependentParam&>(p).value);
        });
}

// Dispatches on the same codes as readFromParam but cannot go through readChannel, which would
// take a texture over unconverted. The kind and enabled are again set last.
void UIWavelengthIndependentParam::readFromExponentParam(
    const Reference<Vestra::WavelengthIndependentParam>& param)
{
    if (param.isNull())
        return;
    const int32_t code = param->getType();
    if (code == 0)
        constant = new Vestra::ConstantWavelengthIndependentParam(roughnessFromExponent(
            static_cast<const Vestra::ConstantWavelengthIndependentParam&>(*param).value));
    else if (code == 2)
    {
        const Vestra::Texture& source =
            static_cast<const Vestra::TextureWavelengthIndependentParam&>(*param).texture;
        // The conversion works on this copy and leaves the scene's texture as it is. The tests
        // below look at source because the copy's coefficients are being overwritten.
        UITextureRef converted = readTexture(source);
        // A linear fit of the roughness curve over the texture's values, falling where the
        // exponent rises.
        converted->a = 0.0;
        // Only the sign of the source's slope counts, not its size. If the exponent rises with the
        // texture value, the roughness must fall: b = -0.6 and c = 0.8 take a value of 0 to 0.8
        // and a value of 1 to 0.2. A slope of zero or below runs the other way, from 0.2 to 0.8.
        if (source.b > 0.0)
        {
            converted->b = -0.6;
            converted->c = 0.8;
        }
        else
        {
            converted->b = 0.6;
            converted->c = 0.2;
        }
        // A zero exponent (a texture read without gamma) has no reciprocal: the values are then
        // taken as they are, rather than written out as an infinite exponent no reader accepts.
        const double inverse = 1.0 / source.exponent;
        // A source exponent of 2.2 becomes about 0.4545, and 0.5 becomes 2. The isfinite test
        // catches a not-a-number as well as the infinity from a zero exponent.
        converted->exponent = std::isfinite(inverse) ? inverse : 1.0;
        converted->exponent_set = true;
        // Stored only once the conversion is complete, so a failure while copying leaves the
        // previous texture in place.
        texture = converted;
        texture_shader_mode = UIChannelMode::Texture;
    }
    else if (code == 1)
    {
        shader->readFromShaderInfo(
            static_cast<const Vestra::ShaderWavelengthIndependentParam&>(*param).shader_info);
        texture_shader_mode = UIChannelMode::Shader;
    }
    type = code;
    enabled = true;
}

// The clone keeps the built parameter apart from the record. Handing out the constant itself would
// let later edits reach a material that has already been built.
Reference<Vestra::WavelengthIndependentParam> UIWavelengthIndependentParam::buildParam() const
{
    return buildChannel<Vestra::ShaderWavelengthIndependentParam,
                        Vestra::TextureWavelengthIndependentParam,
                        Vestra::WavelengthIndependentParam>(
        *this, [this] { return constant->clone(); },
        "Unknown wavelength independent parameter type.");
}

// --- UIDisplacementParam ------------------------------------------------------------------------

UIDisplacementParam::UIDisplacementParam(UIChannelType channel_type_)
    : type(0), constant(new Vestra::ConstantDisplacementParam(0.0)),
      shader(newShaderWithProgram(DISPLACEMENT_DEFAULT_PROGRAM)), texture(new UITexture()),
      texture_shader_mode(UIChannelMode::None), enabled(false), required(false),
      constant_allowed(true), channel_type(channel_type_)
{
}

// As in the scalar record, the constant is replaced by a new object rather than written to.
void UIDisplacementParam::readFromParam(const Reference<Vestra::DisplacementParam>& param)
{
    readChannel<Vestra::ShaderDisplacementParam, Vestra::TextureDisplacementParam>(
        *this, param,
        [this](const Vestra::DisplacementParam& p)
        {
            constant = new Vestra::ConstantDisplacementParam(
                static_cast<const Vestra::ConstantDisplacementParam&>(p).value);
        });
}

Reference<Vestra::DisplacementParam> UIDisplacementParam::buildParam() const
{
    return buildChannel<Vestra::ShaderDisplacementParam, Vestra::TextureDisplacementParam,
                        Vestra::DisplacementParam>(
        *this, [this] { return constant->clone(); }, "Unknown displacement parameter type.");
}

// --- UIVec3Param --------------------------------------------------------------------------------

UIVec3Param::UIVec3Param(UIChannelType channel_type_)
    : type(2), shader(newShaderWithProgram(NORMAL_DEFAULT_PROGRAM)), texture(new UITexture()),
      texture_shader_mode(UIChannelMode::None), enabled(false), required(false),
      channel_type(channel_type_)
{
}

// The codes differ from those readChannel expects: here 0 is a shader and 1 a texture, while there
// 0 is a constant and 1 a shader. Sending this parameter through the template would pick the wrong
// casts.
void UIVec3Param::readFromParam(const Reference<Vestra::Vec3Param>& param)
{
    if (param.isNull())
        return;
    const int32_t code = param->getType();
    if (code == 1)
    {
        texture = readTexture(static_cast<const Vestra::TextureVec3Param&>(*param).texture);
        type = 1;
        texture_shader_mode = UIChannelMode::Texture;
    }
    else if (code == 0)
    {
        shader->readFromShaderInfo(static_cast<const Vestra::ShaderVec3Param&>(*param).shader_info);
        type = 0;
        texture_shader_mode = UIChannelMode::Shader;
    }
    // A code other than 0 and 1 also arrives here, with the kind and mode unchanged, whereas
    // readChannel would have stored it.
    enabled = true;
}

Reference<Vestra::Vec3Param> UIVec3Param::buildParam() const
{
    switch (type)
    {
    case 0:
        return new Vestra::ShaderVec3Param(shader->buildShaderInfo());
    case 1:
    {
        // There is no constant to fall back on, so an unfinished texture gives the same result as
        // no normal map. Callers must accept a null reference from this build, unlike
        // buildChannel, which returns a parameter or throws.
        if (texture->path.empty())
            return Reference<Vestra::Vec3Param>();
        Reference<Vestra::TextureVec3Param> param = new Vestra::TextureVec3Param();
        param->texture = texture->buildTexture();
        return param;
    }
    case 2:
        return Reference<Vestra::Vec3Param>();
    default:
        throw Vestra::Exception("Unknown vec3 parameter type.");
    }
}

// --- UIVolumeParam ------------------------------------------------------------------------------

UIVolumeParam::UIVolumeParam(UIChannelType channel_type_)
    : type(0), constant(new UISpectrum()), shader(newShaderWithProgram(SPECTRAL_DEFAULT_PROGRAM)),
      texture_shader_mode(UIChannelMode::None), enabled(false), required(false),
      channel_type(channel_type_)
{
    shader->wavelength_dependence_allowed = true;
}

void UIVolumeParam::readFromParam(const Reference<Vestra::VolumeParam>& param)
{
    if (param.isNull())
        return;
    const int32_t code = param->getType();
    if (code == 1)
    {
        const Vestra::ShaderVolumeParam& source =
            static_cast<const Vestra::ShaderVolumeParam&>(*param);
        shader->readFromShaderInfo(source.shader_info);
        // The flag belongs to the volume parameter and not to its shader info, so it is copied
        // separately here and passed separately in buildParam. Leaving out either step would lose
        // it on a round trip.
        shader->wavelength_dependent = source.wavelength_dependent;
        texture_shader_mode = UIChannelMode::Shader;
    }
    else if (code == 0)
        constant->readFromSpectrum(
            static_cast<const Vestra::ConstantVolumeParam&>(*param).spectrum);
    // Stored after the branches, so a failure while reading the shader or spectrum leaves the
    // previous kind in place.
    type = code;
}

Reference<Vestra::VolumeParam> UIVolumeParam::buildParam() const
{
    if (type == 0)
        return new Vestra::ConstantVolumeParam(constant->getSpectrum());
    if (type == 1)
        return new Vestra::ShaderVolumeParam(shader->buildShaderInfo(),
                                             shader->wavelength_dependent);
    throw Vestra::Exception("Unknown volume parameter type.");
}
