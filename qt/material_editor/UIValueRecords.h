#pragma once

// The value records of the GUI's editing model: editable copies of the spectra, textures,
// texture-coordinate generators, rotations and shaders that the scene graph's API objects hold.
// Reading a record from an API object copies (clones) what it keeps; building makes new API
// objects. A record therefore never shares an API object with the scene graph, so no edit reaches
// the scene before its owner builds a new object and puts it into the scene node. Records are
// shared by reference between the UI node, the channel controls and the editor windows, so an
// edit in one is seen at once by all. GUI thread only; free of Qt.
//
// A build from a kind code outside the record's codes throws Vestra::Exception with the record's
// fixed message and changes nothing; such codes come only from an API object read with an
// unknown type code. A read given a null API object changes nothing.

#include "api/host/Reference.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/ShaderParam.h"
#include "api/materials/Spectrum.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/materials/Texture.h"
#include "api/scene/Rotation.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"

#include <cstdint>
#include <string>
#include <vector>

// The constant spectrum of a channel, in all five kinds at once, so that switching the kind loses
// no values.
class UISpectrum : public RefCounted
{
public:
    // Kind RGB; black body 6500 K gain 1; peak 500-700 nm of 50 over 0; RGB (0.8, 0.8, 0.8)
    // gamma 2.2; tabulated 0.8, 0.8 over 400-700 nm; uniform 1; RGB gain 1.
    UISpectrum();
    ~UISpectrum() override {}

    // Takes the spectrum's kind and a copy of it. An RGB colour with a component above 1 is kept
    // as the colour divided by its largest component, which becomes the gain; otherwise the gain
    // keeps its value. An unknown kind is taken alone (a later build then fails).
    void readFromSpectrum(const Vestra::Reference<Vestra::Spectrum>& spectrum);
    // A new spectrum of the current kind; for RGB the components times the gain. Throws
    // "Unknown spectrum type." for another kind.
    Vestra::Reference<Vestra::Spectrum> getSpectrum() const;

    // The API spectra's own type codes: 0 black body, 1 peak, 2 RGB, 3 tabulated, 4 uniform.
    int32_t type;
    // Never null. The editors change the fields of these in place, except the RGB one, which
    // they replace.
    Vestra::Reference<Vestra::BlackBodySpectrum> blackbody_spectrum;
    Vestra::Reference<Vestra::PeakSpectrum> peak_spectrum;
    // Invariant: the colour divided by rgb_gain.
    Vestra::Reference<Vestra::RGBSpectrum> rgb_spectrum;
    Vestra::Reference<Vestra::RegularSpectrum> regular_spectrum;
    Vestra::Reference<Vestra::UniformSpectrum> uniform_spectrum;
    double rgb_gain;
};
typedef RefPtr<UISpectrum> UISpectrumRef;

class UIRotation : public RefCounted
{
public:
    // Axis and angle: axis (0, 0, 1), angle 0; the matrix alternative is the identity.
    UIRotation();
    ~UIRotation() override {}

    // Takes the rotation's kind and a copy of it.
    void readFromRotation(const Vestra::Reference<Vestra::Rotation>& rotation);
    // A copy of the rotation of the current kind; throws "Unknown rotation type.".
    Vestra::Reference<Vestra::Rotation> buildRotation() const;

    // The API rotations' type codes: 0 matrix, 1 axis and angle.
    int32_t type;
    Vestra::Reference<Vestra::AxisRotation> axis_rotation;     // never null
    Vestra::Reference<Vestra::MatrixRotation> matrix_rotation; // never null
};
typedef RefPtr<UIRotation> UIRotationRef;

class UITexCoordGenerator : public RefCounted
{
public:
    // UV, with the identity matrix and no translation; two new rotations.
    UITexCoordGenerator();
    ~UITexCoordGenerator() override {}

    // Takes the generator's kind and a copy of its UV mapping or its rotation (a spherical
    // generator without a rotation leaves the rotation as it was).
    void readFromGenerator(const Vestra::Reference<Vestra::TexCoordGenerator>& generator);
    // A new generator of the current kind; throws "Unknown tex coord generator type." (or the
    // rotation's message).
    Vestra::Reference<Vestra::TexCoordGenerator> buildGenerator() const;

    // The API generators' type codes: 0 UV, 1 spherical, 2 spherical environment.
    int32_t type;
    Vestra::Reference<Vestra::UVTexCoordGenerator> uv_generator; // never null
    // Separate objects, so that switching between the two spherical mappings keeps each one's
    // rotation. Never null.
    RefPtr<UIRotation> spherical_rotation;
    RefPtr<UIRotation> spherical_env_rotation;
};
typedef RefPtr<UITexCoordGenerator> UITexCoordGeneratorRef;

// The editable form of a Vestra::Texture.
class UITexture : public RefCounted
{
public:
    // Empty path, a 0, b 1, c 0, UV set 0, exponent 2.2 not given, a new UV generator, not smooth.
    UITexture();
    ~UITexture() override {}

    // Copies every field; the own generator reads the texture's (none leaves it unchanged).
    void readFromTexture(const Vestra::Texture& texture);
    // A texture of every field, always with a generator (the writer leaves an identity UV
    // generator out of the file).
    Vestra::Texture buildTexture() const;

    std::string path; // UTF-8
    double a;
    double b;
    double c;
    int32_t uv_set_index;
    double exponent;
    // The API texture writes its exponent only when it is given.
    bool exponent_set;
    RefPtr<UITexCoordGenerator> tex_coord_generator; // never null
    bool smooth;
};
typedef RefPtr<UITexture> UITextureRef;

// The editable form of a Vestra::ShaderInfo: a program in the shading language VSL with its
// parameters, includes and textures.
class UIShader : public RefCounted
{
public:
    // An empty program; the channel records put their default programs in.
    UIShader();
    ~UIShader() override {}

    // Copies the program text, clones the parameters and copies the includes and the textures
    // (each texture with its own generator). A null parameter of the info is left out. The
    // wavelength flags are not touched: the medium reader sets them.
    void readFromShaderInfo(const Vestra::Reference<Vestra::ShaderInfo>& shader_info);
    // A new shader info of clones of the parameters, the includes, the textures and the
    // program text.
    Vestra::Reference<Vestra::ShaderInfo> buildShaderInfo() const;

    std::vector<Vestra::Reference<Vestra::ShaderParam>> params; // never null entries
    std::vector<std::string> includes;                          // carried through unchanged
    std::vector<Vestra::Texture> textures;
    std::string shader; // the program text, UTF-8
    // Whether the shader is evaluated per wavelength: used only when a medium channel is built.
    bool wavelength_dependent;
    // Whether the shader editor offers that choice: true only for the shaders of medium channels.
    bool wavelength_dependence_allowed;
};
typedef RefPtr<UIShader> UIShaderRef;
