#pragma once

#include "renderer/base/ObjectSurface.h"
#include "renderer/textures/MatParameter.h"
#include "renderer/base/SpectralVector.h"
#include "graphics/Colour3f.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "foundation/Vec4f.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class FullHitInfo;
class IdentifierRenamer;
class MaterialCodeServices;
class MaterialTexture;
class Medium;
class OutStream;
class ThreadContext;
struct SampleSource;
namespace Sorrel
{
class SourceBuffer;
}

// The one exception class of the materials: construction errors from scene parameters, and
// operations a class does not support.
class MaterialExcep
{
public:
    explicit MaterialExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// Settings every material receives from its scene node, copied into the base.
class MaterialCommonSettings
{
public:
    MaterialCommonSettings()
        : shadow_catcher(false), backface_emit(false), delta_emission(false),
          emission_sampling_factor(1.f)
    {
    }
    MaterialCommonSettings(bool shadow_catcher_, bool backface_emit_, bool delta_emission_,
                           float emission_sampling_factor_)
        : shadow_catcher(shadow_catcher_), backface_emit(backface_emit_),
          delta_emission(delta_emission_), emission_sampling_factor(emission_sampling_factor_)
    {
    }

    bool shadow_catcher;
    bool backface_emit;
    // The emission is a delta distribution in direction: its power has no hemisphere factor.
    bool delta_emission;
    // Weight of this material's emitters when lights are selected.
    float emission_sampling_factor;
};

// Arguments of evaluateBSDF besides the hit and the two directions.
class EvaluateBSDFArgs
{
public:
    float time; // normalised shutter time, for recomputing the shading normal of moving objects
    bool recomputeShadingNormal;
    // Direction a lies on the outer side of the surface (the side away from the internal
    // medium).
    bool entering_medium;
};

class EvalBSDFResults
{
public:
    // The BSDF for light between a and b, times |n_s . a| / |n_g . a|: callers multiply by the
    // geometric cosine of the direction they connect along.
    SpectralVector bsdfs;
    float p_a_given_b; // solid-angle density with which scatter produces a from b
    float p_b_given_a; // and b from a
};

class ScatterArgs
{
public:
    Vec4f geometric_normal; // turned to the side the incoming ray comes from
    float time;
    bool recomputeShadingNormal;
    bool entering_medium; // the path enters the material's internal medium at this hit
};

class ScatterResults
{
public:
    SpectralVector bsdf; // the sample weight: value times |n_g . dir| over p_out_given_in
    Vec4f dir;           // unit, pointing away from the surface
    float p_out_given_in;
    float p_in_given_out; // density of the reverse sample
    bool sampled_delta;   // a specular or pass-through event: the densities are probabilities
};

// Kinds and constant values of a material's parameters, keyed by prefix + "::" + parameter name,
// from which the GPU build specialises its kernels.
class MaterialParameterInfo
{
public:
    std::map<std::string, std::set<int32_t>> kinds;
    std::map<std::string, std::set<float>> constantValues;
};

// What the GPU code generation of one material is given.
class MaterialCodeGenSettings
{
public:
    std::string name_prefix; // of the material's parameter keys
    std::string resources_dir;
    int32_t start_offset = 0; // of the material's block in the basic material data buffer
    bool recompute_shading_normals = false;
    bool specialise = false;
    std::set<std::string> fixed_keys; // parameter keys the specialised build fixed
    // The renamer of the GPU scene record, through which every generated text passes; not
    // owned.
    const IdentifierRenamer* renamer = nullptr;
    // The shader integration's code emitters, which the materials' code is built with; not
    // owned.
    const MaterialCodeServices* services = nullptr;
    // By key (name_prefix + "::" + parameter name), over every material sharing the code: the
    // kind codes of a parameter, or the values of an integer or boolean setting (a
    // MaterialParameterInfo's kinds), and the values of a parameter where it is a constant
    // (its constantValues).
    std::map<std::string, std::set<int32_t>> int_values;
    std::map<std::string, std::set<float>> float_values;
};

// The interface of every scattering model. Built once per scene on the loading thread, then
// immutable: all render threads call it at once without locks, and its scattering operations
// keep their state on the caller's stack and allocate nothing.
class Material : public RefCounted
{
public:
    // The class codes of typeCode (12 is not used).
    enum TypeCode : uint32_t
    {
        ArchGlassType = 0,
        BlendMaterialType = 1,
        CoatingType = 2,
        DiffuseType = 3,
        DiffuseTransmitterType = 4,
        DoubleSidedThinMaterialType = 5,
        ExitPortalMaterialType = 6,
        LensMaterialType = 7,
        MeasuredBRDFMaterialType = 8,
        NullMaterialType = 9,
        OrenNayarType = 10,
        PhongType = 11,
        SpecularType = 13,
        SumMaterialType = 14,
        TranslucentType = 15
    };

    Material(const MaterialCommonSettings& settings, uint32_t type_code, Medium* internal_medium,
             bool terminates_paths, bool has_bump, bool has_normal_map, bool has_displacement,
             bool is_delta, bool dispersive_, bool emits_, bool scatters_both_sides,
             bool keeps_ray_direction, bool russian_roulette);
    ~Material() override;

    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;

    // Directions a and b point away from the surface. Fills bsdfs (see EvalBSDFResults),
    // p_a_given_b and, when compute_reverse_density is set, p_b_given_a (models may leave it 0
    // otherwise). An adjoint (light-subpath) vertex is evaluated with its directions swapped.
    virtual void evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                              const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                              const SpectralVector& wavelengths, bool compute_reverse_density,
                              EvalBSDFResults& results_out) const = 0;

    // Samples an outgoing direction for the ray travelling along incoming_dir (into the
    // surface). False means the path ends here. adjoint is set on paths that carry importance
    // from the camera. p_in_given_out may be left 0 without compute_reverse_density.
    virtual bool scatter(ThreadContext& thread_context, const ScatterArgs& args,
                         SampleSource& sample_source, const FullHitInfo& hit,
                         const SpectralVector& wavelengths, const Vec4f& incoming_dir, bool adjoint,
                         bool compute_reverse_density, ScatterResults& results_out) const = 0;

    // Scatter of a polarised wave for the microstructure models: the size of amplitudes gives
    // the number of entries, each of which receives the (s, p) amplitude pair of the event.
    // Throws MaterialExcep in every class that does not override it.
    virtual bool microStructureScatter(SampleSource& sample_source, const FullHitInfo& hit,
                                       std::vector<std::pair<float, float>>& amplitudes,
                                       const Vec4f& incoming_dir, Vec4f& dir_out,
                                       float& probability_out) const;

    virtual std::string getName() const = 0;

    // Whether path builders sample lights directly at this hit.
    virtual bool useDirectLightSampling(ThreadContext& thread_context,
                                        const FullHitInfo& hit) const = 0;
    // The fraction of light that passes straight through unchanged.
    virtual float getPassThroughFraction(ThreadContext& thread_context,
                                         const FullHitInfo& hit) const = 0;

    // Height derivatives of the bump map along the two intrinsic surface coordinates.
    virtual void getBumpDerivatives(const DisplaceEvalContext& context, float& d_dalpha_out,
                                    float& d_dbeta_out) const = 0;
    virtual float evalDisplacement(const DisplaceEvalContext& context) const = 0;
    // Whether the displacement is not linear enough across the polygon (adaptive subdivision).
    virtual bool displacementUsesTexture(const DUErrorQuery& query) const = 0;

    // Emitted radiance towards emission_dir (either face: callers honour backfaceEmit) and the
    // light layer it is accumulated into.
    virtual void evalEmission(ThreadContext& thread_context, const FullHitInfo& hit,
                              const Vec4f& emission_dir, const SpectralVector& wavelengths,
                              SpectralVector& radiance_out, int32_t& layer_out) const = 0;
    // Whether evalEmission's radiance and layer depend on the wavelengths alone, not on the
    // hit or the direction, so that a path may reuse them at its own wavelengths.
    virtual bool emissionFromWavelengthsAlone() const { return false; }
    // True with the emitted power per unit area when it does not vary over the surface.
    virtual bool getConstantEmittedPower(float& power_out) const = 0;
    // The light layer evalEmission reports; the world has one more layer than the largest.
    virtual int32_t getLayerIndex() const { return 0; }

    virtual RefPtr<SpectrumMatParameter> getAlbedoParameter() const = 0;
    virtual RefPtr<SpectrumMatParameter> getBaseEmissionParameter() const = 0;
    virtual RefPtr<SpectrumMatParameter> getEmissionParameter() const = 0;
    virtual RefPtr<DisplaceMatParameter> getBumpParameter() const
    {
        return RefPtr<DisplaceMatParameter>();
    }
    // Asked only when hasNormalMap is set.
    virtual Vec4f getNormalMappedNormal(const DisplaceEvalContext& context) const = 0;
    // The colour of the material-ID pass, the same for equal UIDs in every run.
    virtual Colour3f getMaterialIDColour(ThreadContext& thread_context,
                                         const FullHitInfo& hit) const;

    // GPU form. Until a class has one, emitSorrelCode throws and the data block is empty.
    virtual std::string getUniqueGPUName() const = 0;
    // Appends the material's source buffers to buffers_out (composites append their children's
    // first).
    virtual void emitSorrelCode(const MaterialCodeGenSettings& settings,
                                const std::string& material_id,
                                std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const;
    virtual int32_t getGPUDataSize() const { return 0; }
    virtual void writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const;
    virtual void collectParameterInfo(MaterialParameterInfo& info, const std::string& prefix) const;

    // Live updates, while no render thread uses the material: puts the parameter in place of
    // the held one with the same identifier, among the slots the material can take a new value
    // in (those it reads only while shading, keeping nothing derived but what it derives again
    // here), and in its child materials. Returns how many slots took it; a null parameter or one
    // without identifier replaces nothing.
    virtual int replaceParameter(const RefPtr<SpectrumMatParameter>& parameter);
    virtual int replaceParameter(const RefPtr<ScalarMatParameter>& parameter);

    // Shared rules of the classes with base-emission and emission parameters.

    // max(0, base) times max(0, emission) lane by lane; 0 without a base emission.
    static void evalSharedEmission(ThreadContext& thread_context, const FullHitInfo& hit,
                                   const Vec4f& emission_dir, const SpectralVector& wavelengths,
                                   const SpectrumMatParameter* base_emission,
                                   const SpectrumMatParameter* emission,
                                   SpectralVector& radiance_out);
    // The base emission's luminance times pi (one face), 2 pi (both faces) or 1 (delta
    // emission); 0 without a base emission; false (nothing written) with an emission
    // parameter, whose power varies over the surface.
    bool sharedConstantEmittedPower(const SpectrumMatParameter* base_emission,
                                    const SpectrumMatParameter* emission, float& power_out) const;
    // The scatter result of a surface the ray crosses unchanged: a delta event in the ray's
    // own direction, weight 1, both densities 1.
    static void passStraightOn(const Vec4f& incoming_dir, ScatterResults& results_out);
    // The albedo, or a constant black one in place of a missing albedo.
    static RefPtr<SpectrumMatParameter> albedoOrBlack(const RefPtr<SpectrumMatParameter>& albedo);
    // One slot's part of replaceParameter: 1 when the slot held a parameter of that identifier
    // and now holds the given one, else 0.
    template <class Parameter>
    static int replaceSlot(RefPtr<Parameter>& slot, const RefPtr<Parameter>& parameter)
    {
        if (parameter.isNull() || parameter->identifier < 0 || slot.isNull() ||
            slot->identifier != parameter->identifier)
            return 0;
        slot = parameter;
        return 1;
    }
    // Throws MaterialExcep unless the base emission is absent or constant.
    static void checkBaseEmissionIsConstant(const SpectrumMatParameter* base_emission);
    // The normal of a normal map at the record's point: the map's tangent-space vector on the
    // tangents dP/du, dP/dv of its uv set. The unperturbed normal when the texture coordinates
    // have no usable Jacobian.
    static Vec4f evalNormalMap(const Vec3MatParameter& normal_map,
                               const DisplaceEvalContext& context);
    // The colour of the material-ID pass for a UID.
    static Colour3f materialIDColour(uint32_t uid);

    // The map operations of a class from its optional parameters: zero derivatives, zero
    // displacement, no texture and the unperturbed normal where a parameter is absent.
    static void bumpDerivativesOf(const DisplaceMatParameter* bump,
                                  const DisplaceEvalContext& context, float& d_dalpha_out,
                                  float& d_dbeta_out);
    static float displacementOf(const DisplaceMatParameter* displacement,
                                const DisplaceEvalContext& context);
    static bool displacementUsesTextureOf(const DisplaceMatParameter* displacement,
                                          const DUErrorQuery& query);
    static Vec4f normalMappedNormalOf(const Vec3MatParameter* normal_map,
                                      const DisplaceEvalContext& context);

    RefPtr<Medium> internalMedium;
    uint32_t typeCode;
    bool terminatesPaths;
    bool backfaceEmit;
    bool shadowCatcher;
    bool hasBump;
    bool hasNormalMap;
    bool hasDisplacement;
    bool isDelta;
    bool dispersive;
    bool emits;
    bool scattersBothSides;
    bool deltaEmission;
    bool keepsRayDirection;
    bool russianRoulette;
    float emissionSamplingFactor;
    int32_t materialUID; // the material node's UID, -1 until the scene loader sets it

    // The unmapped and the bump- and normal-mapped unit shading normals of a hit on the
    // object's surface for the material (null: none), both facing the side of the ray's origin
    // (flipped_out tells whether they were turned), then kept from mirroring the ray below the
    // surface. pre_bump_os is the shape's shading normal in object space (any length); frame is
    // the object's frame at the hit's time, null with the identity transform.
    static void shadingNormalsOn(ThreadContext& thread_context, const Material* material,
                                 const ObjectSurface& object, const FullHitInfo& hit,
                                 const Vec4f& ray_dir, const Vec4f& pre_bump_os,
                                 const ObjectSurface::Frame* frame, Vec4f& unmapped_out,
                                 Vec4f& mapped_out, bool& flipped_out);
    // The mapped shading normal of a hit on the object's surface for the material, oriented as
    // the hit record's; time is the normalised shutter time.
    static Vec4f shadingNormalOn(ThreadContext& thread_context, const Material& material,
                                 const ObjectSurface& object, const FullHitInfo& hit,
                                 const Vec4f& ray_dir, double time);

protected:
    // The shading normal of the hit: recomputed through its object when the arguments ask for
    // it (ray_dir being the travel direction of the ray that reached the hit), else the hit's.
    static Vec4f shadingNormalFor(ThreadContext& thread_context, const Material& material,
                                  const FullHitInfo& hit, const Vec4f& ray_dir, float time,
                                  bool recompute);
};
