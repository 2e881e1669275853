#pragma once

// The channel records of the GUI's editing model. A channel is one parameter slot of a material
// or medium that a constant, a texture or a shader can drive. Its record keeps all the
// alternatives at once, which one is in use (the kind) and which of texture and shader the
// channel's selector holds (the mode), so switching between them loses nothing. One record class
// per family of API parameter. Reading copies (no API object is shared with the scene graph);
// building makes a new API parameter and never looks at enabled or required: the owner decides
// which channels are built. GUI thread only; free of Qt.
//
// A build from a kind outside the record's codes throws Vestra::Exception with the record's
// fixed message and changes nothing. A read given a null parameter changes nothing, not even
// enabled.

#include "api/host/Reference.h"
#include "api/materials/DisplacementParam.h"
#include "api/materials/Vec3Param.h"
#include "api/materials/VolumeParam.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "qt/material_editor/UIValueRecords.h"

#include <cstdint>
#include <string>

// Which channel of its owner a record, a texture editor or a shader editor stands for.
typedef int32_t UIChannelType;

namespace UIChannel
{
enum Code : UIChannelType
{
    Albedo = 0, // shown as "Colour"
    AbsorptionLayer = 1,
    SpecularReflectivity = 2,
    Roughness = 3, // also the front roughness
    Exponent = 4,
    BackRoughness = 5,
    Sigma = 6,
    Blend = 7,
    Bump = 8,
    Displacement = 9,
    BaseEmission = 10,
    Emission = 11,
    Absorption = 12, // also a medium's absorption
    Scattering = 13, // a medium's scattering only
    Normal = 14,
    Transmittance = 15,
    RF = 16,
    FresnelScale = 17, // also the front Fresnel scale
    BackFresnelScale = 18,
    Thickness = 19,
    Weight = 20 // each weight of a sum material
};
} // namespace UIChannel

// The display name of a channel; "Invalid channel type" for a code without one (4, 20 and any
// code outside the table).
std::string channelTypeName(UIChannelType channel_type);

// What the channel's texture/shader selector holds.
namespace UIChannelMode
{
enum Code : int32_t
{
    None = 0,
    Texture = 1,
    Shader = 2
};
} // namespace UIChannelMode

// The source kinds the records' `type` fields hold: the codes of their API parameters, which
// differ by family.
// The spectral, scalar and displacement records.
namespace UIChannelSource
{
enum Code : int32_t
{
    Constant = 0,
    Shader = 1,
    Texture = 2
};
} // namespace UIChannelSource

// The medium records: no texture.
namespace UIVolumeSource
{
enum Code : int32_t
{
    Constant = 0,
    Shader = 1
};
} // namespace UIVolumeSource

// The normal-map record: no constant, and "none" for no normal map.
namespace UIVec3Source
{
enum Code : int32_t
{
    Shader = 0,
    Texture = 1,
    None = 2
};
} // namespace UIVec3Source

// A spectral channel: colours, reflectivities, emission.
class UIWavelengthDependentParam : public RefCounted
{
public:
    explicit UIWavelengthDependentParam(UIChannelType channel_type);
    ~UIWavelengthDependentParam() override {}

    void readFromParam(const Vestra::Reference<Vestra::WavelengthDependentParam>& param);
    // Kind 2 with an empty texture path builds the constant. Throws "Unknown wavelength dependent
    // parameter type.".
    Vestra::Reference<Vestra::WavelengthDependentParam> buildParam() const;

    // The API parameter's type codes (UIChannelSource): 0 constant, 1 shader, 2 texture.
    int32_t type;
    RefPtr<UISpectrum> constant; // never null
    RefPtr<UIShader> shader;     // never null
    UITextureRef texture;        // never null
    int32_t texture_shader_mode; // UIChannelMode
    bool enabled;
    bool required;
    // False leaves only the constant: no texture/shader selector.
    bool texture_and_shader_allowed;
    UIChannelType channel_type;
};
typedef RefPtr<UIWavelengthDependentParam> UIWavelengthDependentParamRef;

// A scalar channel: roughness, sigma, Fresnel scale, thickness.
class UIWavelengthIndependentParam : public RefCounted
{
public:
    explicit UIWavelengthIndependentParam(UIChannelType channel_type);
    ~UIWavelengthIndependentParam() override {}

    void readFromParam(const Vestra::Reference<Vestra::WavelengthIndependentParam>& param);
    // Reads a Phong exponent as the roughness it stands for: a constant e becomes the roughness
    // (2 / (max(e, 0) + 2))^(1/6); a texture of exponents becomes a texture of roughnesses of
    // about that curve; a shader is taken unchanged.
    void readFromExponentParam(const Vestra::Reference<Vestra::WavelengthIndependentParam>& param);
    // Kind 2 with an empty texture path builds the constant. Throws "Unknown wavelength
    // independent parameter type.".
    Vestra::Reference<Vestra::WavelengthIndependentParam> buildParam() const;

    int32_t type; // UIChannelSource: 0 constant, 1 shader, 2 texture
    Vestra::Reference<Vestra::ConstantWavelengthIndependentParam> constant; // never null
    RefPtr<UIShader> shader;                                                // never null
    UITextureRef texture;                                                   // never null
    int32_t texture_shader_mode;
    bool enabled;
    bool required;
    UIChannelType channel_type;
};
typedef RefPtr<UIWavelengthIndependentParam> UIWavelengthIndependentParamRef;

// A blend, bump or displacement channel.
class UIDisplacementParam : public RefCounted
{
public:
    explicit UIDisplacementParam(UIChannelType channel_type);
    ~UIDisplacementParam() override {}

    void readFromParam(const Vestra::Reference<Vestra::DisplacementParam>& param);
    // Kind 2 with an empty texture path builds the constant. Throws "Unknown displacement
    // parameter type.".
    Vestra::Reference<Vestra::DisplacementParam> buildParam() const;

    int32_t type; // UIChannelSource: 0 constant, 1 shader, 2 texture
    Vestra::Reference<Vestra::ConstantDisplacementParam> constant; // never null
    RefPtr<UIShader> shader;                                       // never null
    UITextureRef texture;                                          // never null
    int32_t texture_shader_mode;
    bool enabled;
    bool required;
    // False hides the constant value, leaving texture and shader.
    bool constant_allowed;
    UIChannelType channel_type;
};
typedef RefPtr<UIDisplacementParam> UIDisplacementParamRef;

// The normal-map channel: no constant alternative.
class UIVec3Param : public RefCounted
{
public:
    explicit UIVec3Param(UIChannelType channel_type);
    ~UIVec3Param() override {}

    void readFromParam(const Vestra::Reference<Vestra::Vec3Param>& param);
    // Null for kind 2 (no normal map) and for a texture with an empty path. Throws "Unknown vec3
    // parameter type.".
    Vestra::Reference<Vestra::Vec3Param> buildParam() const;

    int32_t type;            // UIVec3Source: the API codes 0 shader, 1 texture; 2 none
    RefPtr<UIShader> shader; // never null
    UITextureRef texture;    // never null
    int32_t texture_shader_mode;
    bool enabled;
    bool required;
    UIChannelType channel_type;
};
typedef RefPtr<UIVec3Param> UIVec3ParamRef;

// The absorption or scattering channel of a medium: no texture; its shader may be evaluated per
// wavelength.
class UIVolumeParam : public RefCounted
{
public:
    explicit UIVolumeParam(UIChannelType channel_type);
    ~UIVolumeParam() override {}

    // What the medium reader takes of a parameter: the kind; for a shader its program, its
    // wavelength-dependent flag and mode 2; for a constant its spectrum. Any other kind (a voxel
    // parameter) is taken alone, and the build then fails. Enabled is the medium reader's.
    void readFromParam(const Vestra::Reference<Vestra::VolumeParam>& param);
    // Throws "Unknown volume parameter type." for a kind other than 0 and 1.
    Vestra::Reference<Vestra::VolumeParam> buildParam() const;

    int32_t type;                // UIVolumeSource: 0 constant, 1 shader
    RefPtr<UISpectrum> constant; // never null
    RefPtr<UIShader> shader;     // never null; allows wavelength dependence
    int32_t texture_shader_mode;
    bool enabled;
    bool required;
    UIChannelType channel_type;
};
typedef RefPtr<UIVolumeParam> UIVolumeParamRef;
