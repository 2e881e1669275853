#pragma once

// The GUI's editable model of one material. It holds the union of the settings of every material
// type at once, each with a default, so a change of material type changes only material_type and
// the other types' fields keep their values. Every channel is one of the channel records, which
// knows its channel code. References to other nodes are kept as node UIDs and turned into node
// references only when an API material is built. GUI thread only; free of Qt.

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/materials/Material.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/RefPtr.h"
#include "foundation/Vec3d.h"
#include "qt/material_editor/UIChannelRecords.h"
#include "qt/material_editor/UINode.h"
#include "qt/material_editor/UIValueRecords.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vestra
{
// The counted reference to an API material that the GUI passes around.
typedef Reference<Material> MaterialRef;
} // namespace Vestra

class UIMaterial : public UINode
{
public:
    // A new material with the defaults: named "New Material", diffuse. With `background` the
    // defaults of a background-settings node: a base emission of D65 light and an emission
    // prepared as a spherically mapped texture.
    explicit UIMaterial(bool background);
    // The defaults, then everything read from the API material (a null material gives the
    // defaults alone). A type code outside 0 to 14 is kept and only the common part is read. An
    // exception while a channel is read leaves the constructor with nothing made.
    UIMaterial(const Vestra::MaterialRef& material, bool background);
    ~UIMaterial() override;

    int nodeType() const override { return 0; }

    // A new API material of material_type from the fields, with node references resolved
    // against the root's current nodes (a UID that finds no node of the right type gives an
    // absent reference). Null when disabled is set or the type is outside 0 to 14. The UI
    // material is not changed. The caller holds the root's mutex: the lookups read its UID map
    // while the engine may read the graph. A record's build failure (Vestra::Exception) leaves
    // this and the partly built material is released.
    Vestra::MaterialRef buildMaterial(const Vestra::Reference<Vestra::SceneNodeRoot>& root) const;

    // The API type code: 0 blend, 1 diffuse, 2 diffuse transmitter, 3 null, 4 Oren-Nayar,
    // 5 Phong, 6 specular, 7 glossy transparent, 8 exit portal, 9 sum, 10 sun and sky,
    // 11 coating, 12 double-sided thin, 13 measured, 14 fast SSS.
    int32_t material_type;

    UIWavelengthDependentParamRef albedo;                         // 1, 2, 4, 5, 14
    UIWavelengthDependentParamRef absorption_layer_transmittance; // 6, 7
    UIWavelengthDependentParamRef specular_reflectivity;          // 5
    UIWavelengthIndependentParamRef roughness;                    // 5, 7, 11, 14
    // Present only while the material holds a Phong exponent read without a roughness: the
    // build then writes the exponent, not the roughness.
    UIWavelengthIndependentParamRef exponent; // 5, 7; may be null
    UIWavelengthIndependentParamRef sigma;    // 4

    // 6: the tabulated coefficients, written only while their flag is set.
    bool has_tabulated_external_reflection_coefficient;
    Vestra::Reference<Vestra::TabulatedSpectralData> tabulated_external_reflection_coefficient;
    bool has_tabulated_internal_reflection_coefficient;
    Vestra::Reference<Vestra::TabulatedSpectralData> tabulated_internal_reflection_coefficient;
    bool has_tabulated_transmission_coefficient;
    Vestra::Reference<Vestra::TabulatedSpectralData> tabulated_transmission_coefficient;

    UIDisplacementParamRef blend;                // 0
    UIDisplacementParamRef bump;                 // common
    UIDisplacementParamRef displacement;         // common
    UIWavelengthDependentParamRef base_emission; // common
    UIWavelengthDependentParamRef emission;      // common
    UIVec3ParamRef normal_map;                   // common

    Vestra::SceneNodeUID a_mat_uid;           // 0
    Vestra::SceneNodeUID b_mat_uid;           // 0
    bool step_blend;                          // 0
    bool random_triangle_colours;             // 1
    bool shadow_catcher;                      // common
    bool transparent;                         // 6
    bool arch_glass;                          // 6
    bool single_face;                         // 6
    Vestra::SceneNodeUID internal_medium_uid; // 2, 6, 7, 14
    double ior;                               // 5, 11, 12
    bool use_nk_data;                         // 5
    std::string nk_data;                      // 5: a path, UTF-8

    // 10
    Vec3d sundir;
    double turbidity;
    bool extra_atmospheric;
    bool enable_sky;
    int32_t sun_layer;
    int32_t sky_layer;
    Vestra::String model;

    bool disabled;                   // builds to no material at all
    int32_t layer;                   // common
    double emission_sampling_factor; // common
    bool backface_emit;              // common

    UIWavelengthIndependentParamRef fresnel_scale; // 5, 11, 14

    // 12
    Vestra::SceneNodeUID front_material_uid;
    Vestra::SceneNodeUID back_material_uid;
    UIWavelengthIndependentParamRef r_f;
    UIWavelengthDependentParamRef transmittance;
    UIWavelengthIndependentParamRef front_roughness;
    UIWavelengthIndependentParamRef back_roughness;
    UIWavelengthIndependentParamRef front_fresnel_scale;
    UIWavelengthIndependentParamRef back_fresnel_scale;

    // 11
    Vestra::SceneNodeUID substrate_material_uid;
    UIWavelengthIndependentParamRef thickness;
    bool interference;
    UIWavelengthDependentParamRef absorption;

    UIShaderRef shared_shader_info; // common

    // 9: the entries of a sum material in order, each list kept at the length it was read with.
    std::vector<UIDisplacementParamRef> weights;
    std::vector<Vestra::SceneNodeUID> mat_uids;

    std::string path; // 13: the measured data file, UTF-8

private:
    void setDefaults(bool background);
    void readMaterial(const Vestra::Material& material);
    // A roughness wins; an exponent alone is kept and also read as the roughness it stands for.
    void readExponentOrRoughness(
        const Vestra::Reference<Vestra::WavelengthIndependentParam>& api_exponent,
        const Vestra::Reference<Vestra::WavelengthIndependentParam>& api_roughness);
};

typedef RefPtr<UIMaterial> UIMaterialRef;

// A new table with the same wavelengths, sizes and a copy of the values: the tables are API
// objects, so the UI material keeps copies of its own and builds copies again.
Vestra::Reference<Vestra::TabulatedSpectralData>
copyTabulatedSpectralData(const Vestra::TabulatedSpectralData& source);
