/*
 * Defines the scene's leaf materials: each class keeps its parameters as public fields and answers
 * the Material interface for them. The type code, type name, highest layer and presence of
 * displacement are answered inline, while visiting, texture counting and XML output go through
 * virtual calls whose bodies are empty where a material has nothing to offer. The layer and
 * displacement used here are inherited from Material. Materials that can hold a medium also
 * override references and getReferencedUIDs, which expose their link to the medium node.
 */
#pragma once

#include "api/materials/Material.h"
#include "api/host/Reference.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"
#include "api/host/Vector.h"

#include <cstdint>

namespace Vestra
{

// The materials that refer to no other material. Four of them (diffuse transmitter, specular,
// glossy transparent, fast SSS) hold the medium inside the object as the UID of a medium node,
// linked to the node itself by LinkReferences; once linked the node is authoritative.

class DiffuseMaterial : public Material
{
public:
    // The flag is a plain bool and needs an initialiser; albedo is a Reference and starts out
    // null, so code that reads the channel must allow for its absence.
    DiffuseMaterial() : random_triangle_colours(false) {}
    ~DiffuseMaterial() override;
    String getTypeName() const override { return String("diffuse"); }
    int32_t getType() const override { return Diffuse; }
    // With one layer per material the highest index is that layer itself; SunSkyMaterial has two
    // and must compare them.
    uint32_t getMaxLayerIndex() const override { return layer; }
    void doVisit(SceneNodeOperation& operation, SceneNode* owner) override;
    void countTextureUses(TextureUseMap& map) const override;
    // Tests whether a channel is attached, not what it holds: a displacement of constant zero
    // still answers true.
    bool hasDisplacement() const override { return displacement.nonNull(); }
    void writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;

    Reference<WavelengthDependentParam> albedo;
    bool random_triangle_colours;
};

class DiffuseTransmitter : public Material
{
public:
    DiffuseTransmitter();
    ~DiffuseTransmitter() override;
    String getTypeName() const override { return String("diffuse_transmitter"); }
    // The enumerator ends in Type because a bare DiffuseTransmitter would name the class itself in
    // this scope.
    int32_t getType() const override { return DiffuseTransmitterType; }
    uint32_t getMaxLayerIndex() const override { return layer; }
    void doVisit(SceneNodeOperation& operation, SceneNode* owner) override;
    // Overridden here but not in DiffuseMaterial, because this material can point at another scene
    // node, its medium.
    bool references(const SceneNode* node) const override;
    // Returned by value, so a list already handed out does not follow later changes to the link.
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    void countTextureUses(TextureUseMap& map) const override;
    bool hasDisplacement() const override { return displacement.nonNull(); }
    void writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;

    Reference<WavelengthDependentParam> albedo;
    // Stands for the medium until linking fills medium_node; after that, take the medium from the
    // node and not from this value.
    SceneNodeUID internal_medium_uid;
    // Null until linked. The counted reference keeps the node alive for as long as this material
    // holds it, even if other holders let go.
    Reference<SceneNodeMedium> medium_node;
};

// Adds no fields of its own, but unlike ExitPortalMaterial it still reports the inherited layer.
class NullMaterial : public Material
{
public:
    String getTypeName() const override { return String("null_material"); }
    int32_t getType() const override { return Null; }
    uint32_t getMaxLayerIndex() const override { return layer; }
    // There are no paths or channels of its own to hand on, so an operation passes through without
    // effect.
    void doVisit(SceneNodeOperation&, SceneNode*) override {}
    void countTextureUses(TextureUseMap& map) const override;
    // False even when the inherited displacement is set, so that channel has no say for this type.
    bool hasDisplacement() const override { return false; }
    void writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
};

class OrenNayarMaterial : public Material
{
public:
    OrenNayarMaterial();
    ~OrenNayarMaterial() override;
    String getTypeName() const override { return String("oren_nayar"); }
    int32_t getType() const override { return OrenNayar; }
    uint32_t getMaxLayerIndex() const override { return layer; }
    void doVisit(SceneNodeOperation& operation, SceneNode* owner) override;
    void countTextureUses(TextureUseMap& map) const override;
    bool hasDisplacement() const override { return displacement.nonNull(); }
    void writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;

    Reference<WavelengthDependentParam> albedo;
    // One value for all wavelengths, while albedo may vary with wavelength. In the Oren-Nayar
    // model, sigma 0 gives plain Lambertian reflection.
    Reference<WavelengthIndependentParam> sigma;
};

class PhongMaterial : public Material
{
public:
    PhongMaterial();
    ~PhongMaterial() override;
    String getTypeName() const override { return String("phong"); }
    int32_t getType() const override { return Phong; }
    uint32_t getMaxLayerIndex() const override { return layer; }
    void doVisit(SceneNodeOperation& operation, SceneNode* owner) override;
    void countTextureUses(TextureUseMap& map) const override;
    bool hasDisplacement() const override { return displacement.nonNull(); }
    // For version-3.x readers, which know no roughness, a constant roughness r is written as
    // the exponent min(1e7, 2 / r^6 - 2); any other roughness cannot be saved for them.
    void writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;

    Reference<WavelengthDependentParam> diffuse_albedo;
    Reference<WavelengthDependentParam> specular_reflectivity;
    Reference<WavelengthIndependentParam> exponent;
    // By the formula given at writeMembersXML, a constant 0.5 is saved for old readers as 2 /
    // 0.015625 - 2 = 126, and 1 as 0. Below about 0.076 the cap of 1e7 takes over, which also
    // covers a roughness of 0.
    Reference<WavelengthIndependentParam> roughness;
    Reference<WavelengthIndependentParam> fresnel_scale;
    double ior;
    String nk_data;
};

// A table of coefficients over a wavelength range: num_rows rows of num_columns values each,
// one row after the other.
class TabulatedSpectralData : public ThreadSafeRefCounted
{
public:
    // An empty table is consistent: zero rows of zero columns match the empty values vector.
    TabulatedSpectralData() : start_wavelength(0), end_wavelength(0), num_rows(0), num_columns(0) {}

    double start_wavelength;
    double end_wavelength;
    // Row r, column c is found at values[r * num_columns + c]: with 3 rows of 4 columns, row 2,
    // column 1 is values[9].
    int32_t num_rows;
    int32_t num_columns;
    // Kept apart from the two counts, so whoever resizes the table must set all three together;
    // indexing by the counts needs num_rows * num_columns values.
    Vector<double> values;
};

// The table's children at depth + 1; the values one row per line, unindented, separated by
// single spaces. Every stored value is written, whatever the row and column counts claim.
void writeTabulatedSpectralData(OStream& stream, uint32_t depth,
                                const TabulatedSpectralData& table);

class SpecularMaterial : public Material
{
public:
    SpecularMaterial();
    ~SpecularMaterial() override;
    String getTypeName() const override { return String("specular"); }
    int32_t getType() const override { return Specular; }
    uint32_t getMaxLayerIndex() const override { return layer; }
    void doVisit(SceneNodeOperation& operation, SceneNode* owner) override;
    bool references(const SceneNode* node) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    void countTextureUses(TextureUseMap& map) const override;
    bool hasDisplacement() const override { return displacement.nonNull(); }
    void writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;

    SceneNodeUID internal_medium_uid;
    Reference<SceneNodeMedium> medium_node;
    bool transparent;
    Reference<WavelengthDependentParam> absorption_layer_transmittance;
    bool arch_glass;
    bool single_face;
    // Each table carries its own wavelength range and dimensions, so a row index worked out for
    // one of the three must not be reused for another.
    Reference<TabulatedSpectralData> tabulated_external_reflection_coefficient;
    Reference<TabulatedSpectralData> tabulated_internal_reflection_coefficient;
    Reference<TabulatedSpectralData> tabulated_transmission_coefficient;
    String private_data; // opaque: carried and written unchanged
};

class GlossyTransparent : public Material
{
public:
    GlossyTransparent();
    ~GlossyTransparent() override;
    String getTypeName() const override { return String("glossy_transparent"); }
    // Needs the suffix for the same reason as DiffuseTransmitterType: the bare name is this class.
    int32_t getType() const override { return GlossyTransparentType; }
    uint32_t getMaxLayerIndex() const override { return layer; }
    void doVisit(SceneNodeOperation& operation, SceneNode* owner) override;
    bool references(const SceneNode* node) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    void countTextureUses(TextureUseMap& map) const override;
    bool hasDisplacement() const override { return displacement.nonNull(); }
    void writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;

    Reference<WavelengthIndependentParam> exponent;
    Reference<WavelengthIndependentParam> roughness;
    Reference<WavelengthDependentParam> absorption_layer_transmittance;
    SceneNodeUID internal_medium_uid;
    Reference<SceneNodeMedium> medium_node;
};

class ExitPortalMaterial : public Material
{
public:
    String getTypeName() const override { return String("exit_portal"); }
    int32_t getType() const override { return ExitPortal; }
    // A fixed 0: the inherited layer is ignored, so setting it does not raise the layer count.
    uint32_t getMaxLayerIndex() const override { return 0; }
    void doVisit(SceneNodeOperation&, SceneNode*) override {}
    void countTextureUses(TextureUseMap&) const override {}
    bool hasDisplacement() const override { return false; }
    // There are no settings to save, so the type name is all that tells this material apart in the
    // output.
    void writeMembersXML(OStream&, uint32_t, XMLWriteOptions&) const override {}
};

class SunSkyMaterial : public Material
{
public:
    SunSkyMaterial();
    ~SunSkyMaterial() override {}
    String getTypeName() const override { return String("sunsky"); }
    int32_t getType() const override { return SunSky; }
    // Sun and sky can lie on different layers, so the larger index is returned: sun 2 and sky 5
    // give 5. The inherited layer is not consulted, and neither is enable_sky, so the layer of a
    // disabled sky still counts.
    uint32_t getMaxLayerIndex() const override
    {
        return sun_layer > sky_layer ? sun_layer : sky_layer;
    }
    // No field here is a file path or a texture channel, so there is nothing to collect, replace
    // or count.
    void doVisit(SceneNodeOperation&, SceneNode*) override {}
    void countTextureUses(TextureUseMap&) const override {}
    bool hasDisplacement() const override { return false; }
    void writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;

    double sundir[3];
    double turbidity;
    bool extra_atmospheric;
    bool enable_sky;
    uint32_t sun_layer;
    uint32_t sky_layer;
    // Plain text and not a file path: the empty doVisit never reports or rewrites it.
    String model;
};

// Its own data lie in an external file, so doVisit is what keeps that file among the scene's
// dependencies and its path up to date when paths are replaced.
class MeasuredMaterial : public Material
{
public:
    String getTypeName() const override { return String("measured"); }
    int32_t getType() const override { return Measured; }
    uint32_t getMaxLayerIndex() const override { return layer; }
    // Collects or replaces the data file's path, the empty path included.
    void doVisit(SceneNodeOperation& operation, SceneNode* owner) override;
    void countTextureUses(TextureUseMap& map) const override;
    bool hasDisplacement() const override { return displacement.nonNull(); }
    void writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;

    String path; // the measured data file
};

// The type is independent of the flag Medium::fast_sss, which belongs to the medium; setting one
// does not set the other.
class FastSSSMaterial : public Material
{
public:
    FastSSSMaterial();
    ~FastSSSMaterial() override;
    String getTypeName() const override { return String("fast_sss"); }
    int32_t getType() const override { return FastSSS; }
    uint32_t getMaxLayerIndex() const override { return layer; }
    void doVisit(SceneNodeOperation& operation, SceneNode* owner) override;
    bool references(const SceneNode* node) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    void countTextureUses(TextureUseMap& map) const override;
    bool hasDisplacement() const override { return displacement.nonNull(); }
    void writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;

    Reference<WavelengthDependentParam> albedo;
    Reference<WavelengthIndependentParam> roughness;
    Reference<WavelengthIndependentParam> fresnel_scale;
    // Follows the same rule as in DiffuseTransmitter: it counts until medium_node is linked.
    SceneNodeUID internal_medium_uid;
    Reference<SceneNodeMedium> medium_node;
};

} // namespace Vestra
