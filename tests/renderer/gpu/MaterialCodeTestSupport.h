/*
 * Feeds small material sets through the GPU material build and lets a test compare the resulting
 * tables. A test makes materials with chosen UIDs, hangs them on one-triangle or sphere objects
 * and passes these to the fixture's rebuild, which fills the scene record. The references are then
 * read back as fields or as hex, and the hex can be set against bytes that a Python script packs
 * independently. A wrapper material supplies the faulty cases: block sizes that disagree and code
 * generation that throws.
 */
#pragma once

// What the tests of the GPU material code share: materials of each kind with their UIDs, a
// material that writes or declares a block of the wrong size or fails as the language fails,
// objects over a one-triangle mesh or a sphere, the material references as records, python
// judging byte tables, and a record over the fixture resources.

#include "renderer/gpu/OpenCLMaterialCode.h"
#include "renderer/gpu/OpenCLMaterialRecords.h"
#include "renderer/gpu/OpenCLSceneData.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/geometry/RaySphere.h"
#include "renderer/materials/ArchGlass.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/DiffuseTransmitter.h"
#include "renderer/materials/LensMaterial.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/materials/Phong.h"
#include "renderer/materials/Specular.h"
#include "renderer/media/BasicMedium.h"
#include "renderer/media/PhaseFunctions.h"
#include "renderer/shaders/IdentifierRenamer.h"
#include "renderer/shaders/MaterialOpenCLTypes.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/textures/TexCoordGenerators.h"
#include "renderer/textures/TextureMatParameters.h"
#include "renderer/world/EmitterInfo.h"
#include "renderer/world/Object.h"
#include "tests/renderer/geometry/MeshTestSupport.h"
#include "tests/renderer/gpu/GPUSceneTestSupport.h"
#include "tests/renderer/opencl/OpenCLTestSupport.h"
#include "tests/renderer/materials/MaterialTestSupport.h"

#include "graphics/ImageMap.h"
#include "foundation/BufferOutStream.h"
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "sorrel/base/BaseException.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace matcodetest
{

using mattest::constantScalar;
using mattest::constantSpectrum;
using OpenCLTestSupport::errorOf;

// ---- Materials and objects ----

inline RefPtr<Material> diffuse(float albedo, int32_t uid)
{
    // The one set parameter is the albedo, a constant spectrum; the others stay null.
    RefPtr<Material> m = new Diffuse(constantSpectrum(albedo), nullptr, nullptr, nullptr, nullptr,
                                     nullptr, 0, false, MaterialCommonSettings());
    m->materialUID = uid;
    return m;
}

// Changes the material itself and returns the same one, not a copy. Giving one material two UIDs
// leaves both holders with the second.
inline RefPtr<Material> withUID(const RefPtr<Material>& m, int32_t uid)
{
    m->materialUID = uid;
    return m;
}

inline RefPtr<Medium> glass(float cauchy_b = 0.f)
{
    // Both volume parameters are zero spectra, so cauchy_b is the only value a test can vary. Each
    // call makes a new medium, so two materials built from separate calls do not share one.
    return new BasicMedium("glass", 10, new ConstantVolumeParameter(new UniformSpectrum(0.f)),
                           new UniformPhaseFunction(),
                           new ConstantVolumeParameter(new UniformSpectrum(0.f)), 1.5f, cauchy_b,
                           0.f, false);
}

inline RefPtr<Material> nullMaterial(int32_t uid)
{
    return withUID(new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings()), uid);
}

inline RefPtr<Material> phong(int32_t uid, float roughness = 0.3f)
{
    // Only the roughness varies between calls; two calls with the same roughness differ in nothing
    // but the UID.
    return withUID(new Phong(constantSpectrum(0.5f), nullptr, nullptr, nullptr,
                             constantScalar(roughness), 1.5f, nullptr, nullptr, nullptr, 0, "",
                             nullptr, nullptr, MaterialCommonSettings()),
                   uid);
}

inline RefPtr<Material> archGlass(int32_t uid)
{
    // Takes the default medium, with cauchy_b at zero.
    return withUID(new ArchGlass(glass(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                 false, MaterialCommonSettings()),
                   uid);
}

inline RefPtr<Material> diffuseTransmitter(int32_t uid)
{
    // Like the diffuse material, but with a fixed 0.5 spectrum, so only the UID tells two of them
    // apart.
    return withUID(new DiffuseTransmitter(constantSpectrum(0.5f), nullptr, nullptr, nullptr,
                                          nullptr, nullptr, 0, nullptr, MaterialCommonSettings()),
                   uid);
}

// A diffuse material whose albedo is an 8-bit texture.
inline RefPtr<Material> texturedDiffuse(int32_t uid)
{
    // Two by two texels with three channels. Nothing here sets the texels, so a test should not
    // depend on their values.
    const MaterialTexture texture(new ImageMapUInt8(2, 2, 3), nullptr, 0.f, 1.f, 0.f, 1.f, 0);
    // The identity matrix and zero offset leave the texture coordinates unchanged.
    const UVTexCoordGenerator generator(Matrix2f::identity(), Vec2f(0.f, 0.f));
    return withUID(
        new Diffuse(new TextureSpectrumMatParameter<UVTexCoordGenerator>(texture, generator),
                    nullptr, nullptr, nullptr, nullptr, nullptr, 0, false,
                    MaterialCommonSettings()),
        uid);
}

// A diffuse material seen through a wrapper that can write more bytes than it declares, or
// declare more than it writes, and whose code generation can fail as the language fails.
class ProbeMaterial final : public Material
{
public:
    // The inner material must not be null, since nearly every override calls it. The base class
    // gets a fixed diffuse type and fixed flags whatever the inner material is, so wrapping
    // another kind still presents itself as diffuse. The probe has its own UID, which is not taken
    // from the inner one and has to be set on the probe.
    ProbeMaterial(const RefPtr<Material>& inner_, int32_t written_extra_, int32_t declared_extra_,
                  bool language_error_ = false)
        : Material(MaterialCommonSettings(), DiffuseType, nullptr, false, false, false, false,
                   false, false, false, false, false, true),
          inner(inner_), written_extra(written_extra_), declared_extra(declared_extra_),
          language_error(language_error_)
    {
    }

    // Shading, emission and displacement calls go straight to the inner material, so the probe
    // differs only in its name, its GPU code and its data block.
    void evaluateBSDF(ThreadContext& c, const EvaluateBSDFArgs& args, const FullHitInfo& hit,
                      const Vec4f& a, const Vec4f& b, const SpectralVector& wavelengths, bool rev,
                      EvalBSDFResults& out) const override
    {
        inner->evaluateBSDF(c, args, hit, a, b, wavelengths, rev, out);
    }
    bool scatter(ThreadContext& c, const ScatterArgs& args, SampleSource& s, const FullHitInfo& hit,
                 const SpectralVector& wavelengths, const Vec4f& in, bool adjoint, bool rev,
                 ScatterResults& out) const override
    {
        return inner->scatter(c, args, s, hit, wavelengths, in, adjoint, rev, out);
    }
    std::string getName() const override { return "probe"; }
    bool useDirectLightSampling(ThreadContext& c, const FullHitInfo& hit) const override
    {
        return inner->useDirectLightSampling(c, hit);
    }
    float getPassThroughFraction(ThreadContext& c, const FullHitInfo& hit) const override
    {
        return inner->getPassThroughFraction(c, hit);
    }
    void getBumpDerivatives(const DisplaceEvalContext& c, float& a, float& b) const override
    {
        inner->getBumpDerivatives(c, a, b);
    }
    float evalDisplacement(const DisplaceEvalContext& c) const override
    {
        return inner->evalDisplacement(c);
    }
    bool displacementUsesTexture(const DUErrorQuery& q) const override
    {
        return inner->displacementUsesTexture(q);
    }
    void evalEmission(ThreadContext& c, const FullHitInfo& hit, const Vec4f& dir,
                      const SpectralVector& wavelengths, SpectralVector& radiance,
                      int32_t& layer) const override
    {
        inner->evalEmission(c, hit, dir, wavelengths, radiance, layer);
    }
    bool getConstantEmittedPower(float& power) const override
    {
        return inner->getConstantEmittedPower(power);
    }
    RefPtr<SpectrumMatParameter> getAlbedoParameter() const override
    {
        return inner->getAlbedoParameter();
    }
    RefPtr<SpectrumMatParameter> getBaseEmissionParameter() const override
    {
        return inner->getBaseEmissionParameter();
    }
    RefPtr<SpectrumMatParameter> getEmissionParameter() const override
    {
        return inner->getEmissionParameter();
    }
    Vec4f getNormalMappedNormal(const DisplaceEvalContext& c) const override
    {
        return inner->getNormalMappedNormal(c);
    }
    // Without the error the probe answers with the inner material's name and so looks like that
    // kind to code that goes by name. The failing probe needs a name of its own, or it could be
    // taken for a working material of the same kind.
    std::string getUniqueGPUName() const override
    {
        return language_error ? "probe_failing" : inner->getUniqueGPUName();
    }
    void emitSorrelCode(const MaterialCodeGenSettings& settings, const std::string& id,
                        std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers) const override
    {
        // Throws the language's own exception type before any buffer is added, so the caller sees
        // a failure with no partial output from this material.
        if (language_error)
            throw Sorrel::BaseException("Unknown function 'frobnicate(float)'.");
        inner->emitSorrelCode(settings, id, buffers);
    }
    // Only the declared size changes here; the bytes written are governed by written_extra. If the
    // inner material declares 40 bytes and writes 40, a declared_extra of 4 declares 44 with 40
    // written, and a written_extra of 4 declares 40 with 44 written. Equal extras agree again.
    int32_t getGPUDataSize() const override { return inner->getGPUDataSize() + declared_extra; }
    void writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const override
    {
        inner->writeGPUData(out, textures);
        // The padding is zero bytes added after the inner block, so the inner data keeps its
        // offsets. Zero or a negative count adds nothing.
        for (int32_t k = 0; k < written_extra; ++k)
            out.writeData("\0", 1);
    }
    // Parameters are reported as the inner material's, under the prefix the caller gave.
    void collectParameterInfo(MaterialParameterInfo& info, const std::string& prefix) const override
    {
        inner->collectParameterInfo(info, prefix);
    }

private:
    RefPtr<Material> inner;
    // Set independently, so a test can make the block too long or too short. The declared extra
    // may be negative, which understates the size without any extra byte being written.
    int32_t written_extra, declared_extra;
    bool language_error;
};

// A right triangle in the z = 0 plane with legs of length 1. Each call builds a separate mesh, so
// objects made here never share geometry.
inline RefPtr<Geometry> triangleMesh()
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    meshtest::addRawTriangle(*mesh, Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0));
    // The mesh has to be released from the unique_ptr as the reference-counted pointer takes over,
    // or both would delete it.
    return RefPtr<Geometry>(mesh.release());
}

// Identity rotation and a single key frame at the origin make the object static, so nothing but
// the materials and the ies list differs between objects. The emission scales stay empty.
inline RefPtr<Object> meshObject(const std::vector<RefPtr<Material>>& materials,
                                 const std::vector<const IESData*>& ies = {})
{
    return new Object(triangleMesh(), Matrix3f::identity(),
                      {TransformPath::KeyFrame(Vec4f(0, 0, 0, 0), Vec4f(0, 0, 0, 1), 0.0)},
                      materials, std::vector<MaterialEmissionScale>(), ies, false);
}

// The counterpart without a mesh: a unit sphere at the origin under the same static transform, for
// cases where the geometry is not triangles. It takes no ies list and passes an empty one.
inline RefPtr<Object> sphereObject(const std::vector<RefPtr<Material>>& materials)
{
    return new Object(new RaySphere(Vec4f(0, 0, 0, 1), 1.0), Matrix3f::identity(),
                      {TransformPath::KeyFrame(Vec4f(0, 0, 0, 0), Vec4f(0, 0, 0, 1), 0.0)},
                      materials, std::vector<MaterialEmissionScale>(),
                      std::vector<const IESData*>(), false);
}

// ---- Byte tables ----

struct Ref
{
    // Seven four-byte fields, 28 bytes without padding. The order has to follow the scene's
    // material reference record, because refs() copies raw bytes over it; a field added there must
    // be added here in the same place.
    int32_t data_offset;
    float scale;
    int32_t kernel, transmittance, ies, v, h;
};

inline std::vector<Ref> refs(const OpenCLSceneData& scene)
{
    // One Ref is made for each record, and the copy length uses this struct's size. If the two
    // sizes differed, each record after the first would be read from the wrong offset.
    std::vector<Ref> out(scene.material_refs.size());
    // An empty scene gives an empty vector and skips the copy, as data() may then be null.
    if (!out.empty())
        std::memcpy(out.data(), scene.material_refs.data(), out.size() * sizeof(Ref));
    return out;
}

inline std::string refsHex(const OpenCLSceneData& scene)
{
    // Uses the real record's size rather than Ref's, so the dump covers the whole table even where
    // the fields are not looked at.
    return GPUSceneTest::hex(scene.material_refs.data(),
                             scene.material_refs.size() * sizeof(OpenCLMaterialRef));
}

// python3 evaluating the body, whose output (a hex string) is returned without the line end.
inline std::string python(const std::string& body)
{
    // The import comes first so that the body can call struct.pack directly. A script that fails
    // raises std::runtime_error from runPython instead of returning text that would merely compare
    // unequal.
    std::string out = GPUSceneTest::runPython("import struct\n" + body);
    // print ends its output with a line end, which would spoil a comparison with refsHex. Line
    // ends inside the output stay.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

class MaterialCodeTest : public testing::Test
{
public:
    // The scene is built without a world or settings, so it has only what rebuild puts there. It
    // takes the paths of resources and logs, which must therefore be declared before it; members
    // are constructed in order of declaration.
    MaterialCodeTest() : scene(nullptr, nullptr, resources.dir(), logs.path(), "") {}

    void rebuild(const std::vector<RefPtr<Object>>& objects)
    {
        // Both calls take the same object list, which keeps data and references in step. The scene
        // is kept between calls, so a second rebuild in one test works on a record that has
        // already been filled.
        rebuildOpenCLMaterialData(scene, log, objects);
        buildOpenCLMaterialRefs(scene, objects);
    }

    // Each test gets its own resources directory, so a text replaced in one test does not reach
    // the next. Replacements meant to affect the generated code belong before the rebuild call.
    GPUSceneTest::FixtureResources resources;
    ExternalTool::ScratchDir logs;
    OpenCLSceneData scene;
    // Receives the messages of the material build, so a test can examine them after rebuild.
    BufferedPrintOutput log;
};

} // namespace matcodetest
