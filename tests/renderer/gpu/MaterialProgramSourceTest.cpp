// The assembly of material program sources: program keys, the define block, the kernel template's
// instantiation, the memo, and the check of the shipped texts.
#include "renderer/gpu/OpenCLMaterialCode.h"
#include "renderer/gpu/MaterialProgramSource.h"
#include "renderer/gpu/OpenCLMaterialRecords.h"
#include "renderer/gpu/OpenCLSceneData.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/LensMaterial.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/materials/Phong.h"
#include "renderer/materials/Specular.h"
#include "renderer/media/BasicMedium.h"
#include "renderer/media/PhaseFunctions.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/shaders/HashedName.h"
#include "tests/renderer/gpu/GPUSceneTestSupport.h"
#include "tests/renderer/shaders/HashedNameCollision.h"
#include "renderer/shaders/ObsResources.h"
#include "tests/renderer/materials/MaterialTestSupport.h"

#include "foundation/BufferOutStream.h"
#include "foundation/Exception.h"
#include "sorrel/base/SourceBuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace
{

using mattest::constantScalar;
using mattest::constantSpectrum;

// Checks how a material and its specialisation become an OpenCL program source, and how that
// source is remembered per key. The first three tests call the pure steps directly: the key, the
// define block and the placeholder replacement. The fixture tests run the full assembly through
// generic(), which fills the scene's program_sources. They then use that map as evidence, holding
// one entry after a success and none after an exception. Materials come from the small factories
// below, so two calls give separate objects with the same program name. The twelve newlines here
// open an assembled source and separate its parts.
const char* const NL12 = "\n\n\n\n\n\n\n\n\n\n\n\n";
// Signature part of a function's mangled name. In a template it is hashed together with the name,
// but after instantiation it follows the hashed "evaluateBSDF_0" in plain text, so the tests
// append it outside hashedName().
const char* const S1 =
    "_EvaluateBSDFArgs__FullHitInfo__vec4__vec4__SpectralVector____global_BasicMaterialData_";

RefPtr<Material> phong()
{
    return new Phong(constantSpectrum(0.5f), nullptr, nullptr, nullptr, constantScalar(0.3f), 1.5f,
                     nullptr, nullptr, nullptr, 0, "", nullptr, nullptr, MaterialCommonSettings());
}

RefPtr<Material> specular()
{
    // This material has an internal medium, so its generic program is expected to switch on both
    // dispersion and internal medium support, unlike phong().
    const RefPtr<Medium> glass =
        new BasicMedium("glass", 10, new ConstantVolumeParameter(new UniformSpectrum(0.f)),
                        new UniformPhaseFunction(),
                        new ConstantVolumeParameter(new UniformSpectrum(0.f)), 1.5f, 0.f, 0.f,
                        false);
    return new Specular(true, glass, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                        nullptr, nullptr, nullptr, MaterialCommonSettings());
}

RefPtr<Material> diffuse()
{
    return new Diffuse(constantSpectrum(0.5f), nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                       false, MaterialCommonSettings());
}

// The define block of the seven feature values, in the order of the block.
std::string defineBlock(const std::array<int, 7>& values)
{
    // The order matters because the block is compared as one string: values[i] belongs to
    // names[i], and a swap here would shift every expectation written as a list of seven numbers.
    const char* const names[7] = {"MAT_KERNEL_0_EMISSION",
                                  "MAT_KERNEL_0_EDGE_TRANSMITTANCE",
                                  "MAT_KERNEL_0_BSDF_HAS_NON_DELTA_COMPONENT",
                                  "MAT_KERNEL_0_DO_RR",
                                  "MAT_KERNEL_0_BUMP_OR_NORMAL_MAP_SUPPORT",
                                  "MAT_KERNEL_0_DISPERSION_SUPPORT",
                                  "MAT_KERNEL_0_INTERNAL_MEDIUM_SUPPORT"};
    std::string text;
    // The macro name is hashed but its value stays plain. Every line ends in a newline, the last
    // included, so in an assembled source thirteen newlines follow the final value.
    for (int i = 0; i < 7; ++i)
        text += "#define " + hashedName(names[i]) + " " + std::to_string(values[i]) + "\n";
    return text;
}

TEST(MaterialProgramSource, KeysNameTheSpecialisation)
{
    const RefPtr<Material> m = phong();
    // Every expected key below starts with this name, so the test stops here if it differs.
    ASSERT_EQ(m->getUniqueGPUName(), "phong");
    MaterialSpecialisation ints;
    // "b" is filled before "a" on purpose: the expected key has "|a7," ahead of "|b1,3,", so its
    // order comes from the names and not from insertion.
    ints.int_values["b"] = {3, 1};
    ints.int_values["a"] = {7};
    ints.bump = true;
    ints.emission = true;
    MaterialSpecialisation everything;
    everything.float_values["x"] = {0.5f, 0.25f};
    // A very small value pins the number format: the key must contain "1e-7", with no zero padding
    // in the exponent.
    everything.float_values["w"] = {1e-7f};
    everything.int_values["k"] = {-2};
    // Sets all five flags, so the longest key shows their fixed order after the integer and float
    // values. The internal medium flag appears there as "has_internal_medium".
    everything.bump = everything.normal_mapping = everything.emission = everything.dispersion =
        everything.internal_medium = true;
    struct Case
    {
        // Points at the locals above, which outlive the table.
        const MaterialSpecialisation* specialisation;
        bool specialise;
        std::string key;
    };
    const MaterialSpecialisation empty;
    // Each part of a specialised key brings its own leading "|" and each number its own trailing
    // comma. An empty specialisation therefore ends right after "phong_specialised_", while {3, 1}
    // under "b" gives "|b1,3,"... with the values in the order the key builder writes them.
    const Case cases[] = {
        {&empty, false, "phong_generic"},
        // A generic key ignores what a specialisation holds.
        {&everything, false, "phong_generic"},
        {&empty, true, "phong_specialised_"},
        {&ints, true, "phong_specialised_|a7,|b1,3,|bump|emission"},
        {&everything, true,
         "phong_specialised_|k-2,|w1e-7,|x0.25,0.5,|bump|normal_mapping|emission|dispersion"
         "|has_internal_medium"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(materialProgramKey(*m, *c.specialisation, c.specialise), c.key);
}

TEST(MaterialProgramSource, DefinesSwitchTheMaterialsFeatures)
{
    const MaterialSpecialisation none;
    // Generic programs enable every feature the class could use: dispersion and an internal
    // medium for the dielectric only.
    EXPECT_EQ(materialKernelDefines(*specular(), none, false),
              defineBlock({1, 0, 0, 0, 1, 1, 1}));
    // Compared with the specular material, the non-delta and DO_RR values turn to 1, and
    // dispersion and internal medium turn to 0.
    EXPECT_EQ(materialKernelDefines(*phong(), none, false),
              defineBlock({1, 0, 1, 1, 1, 0, 0}));
    // A specialised program takes the features from the scene's uses; the null material passes
    // shadow rays.
    MaterialSpecialisation normal_mapped;
    // Normal mapping alone, with bump left unset, is enough to make the shared bump-or-normal-map
    // define 1.
    normal_mapped.normal_mapping = true;
    normal_mapped.internal_medium = true;
    const RefPtr<Material> null_material =
        new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings());
    // Emission is 0 because the specialisation does not ask for it, whereas a generic program
    // would not consult the specialisation. The second value, edge transmittance, comes from the
    // material itself.
    EXPECT_EQ(materialKernelDefines(*null_material, normal_mapped, true),
              defineBlock({0, 1, 0, 0, 1, 0, 1}));
}

TEST(MaterialProgramSource, TemplatePlaceholdersBecomeMaterialZerosNames)
{
    // MICRO_KERNEL is only the beginning of a placeholder's name, so this text must come back
    // unchanged.
    const std::string plain = "__kernel void k(__global int* o) { o[0] = MICRO_KERNEL; }\n";
    EXPECT_EQ(makeMaterialKernelWrappers(plain), plain);

    const std::string placeholder = hashedName("MICRO_KERNEL_MATERIAL_INDEX");
    // Covers four forms: a function name with its signature, a kernel name, the bare index and a
    // define name. Each is hashed as a whole, so replacing the bare placeholder's hash alone could
    // not reach the other three.
    const std::string text =
        "a " + hashedName(std::string("evaluateBSDF_MICRO_KERNEL_MATERIAL_INDEX") + S1) + "(x) " +
        hashedName("materialScatterKernel_MICRO_KERNEL_MATERIAL_INDEX") + " [" + placeholder +
        "] " + hashedName("MAT_KERNEL_MICRO_KERNEL_MATERIAL_INDEX_DO_RR") + "\n";
    // The bare index becomes the literal 0, while the longer names become the hashes of their "_0"
    // forms.
    EXPECT_EQ(makeMaterialKernelWrappers(text),
              "a " + hashedName("evaluateBSDF_0") + S1 + "(x) " +
                  hashedName("materialScatterKernel_0") + " [0] " +
                  hashedName("MAT_KERNEL_0_DO_RR") + "\n");
}

class MaterialProgramAssemblyTest : public testing::Test
{
protected:
    MaterialProgramAssemblyTest()
        : scene(nullptr, nullptr, resources.dir(), resources.dir(), resources.dir()),
          vm_args(newOpenCLMaterialVMArgs(scene))
    {
    }

    // Requests the source with an empty specialisation and specialise set to false, so the result
    // is stored in scene.program_sources under the material's name plus "_generic".
    std::string generic(const Material& m)
    {
        return getMaterialProgramSource(scene.program_sources, m, vm_args, scene.base_dir,
                                        scene.renamer, scene.types, MaterialSpecialisation(),
                                        false);
    }

    // Declaration order is initialisation order: the scene takes its directories from resources,
    // and vm_args is built from the scene. Reordering these members would use one before it
    // exists.
    GPUSceneTest::FixtureResources resources;
    OpenCLSceneData scene;
    Sorrel::VMConstructionArgs vm_args;
};

TEST_F(MaterialProgramAssemblyTest, AGenericSourceJoinsItsPartsAndIsAssembledOnce)
{
    const RefPtr<Material> m = diffuse();
    const std::string source = generic(*m);
    // Must hold before begin() is dereferenced below.
    ASSERT_EQ(scene.program_sources.size(), 1u);
    EXPECT_EQ(scene.program_sources.begin()->first, "diffuse_generic");
    EXPECT_EQ(scene.program_sources.begin()->second, source);
    EXPECT_EQ(source.compare(0, 12, NL12), 0);
    // The machine kept the standard library, "material.srl" and the material's buffers.
    ASSERT_GE(vm_args.sources.size(), 3u);
    EXPECT_EQ(vm_args.sources[0]->name, "VSL_stdlib.txt");
    EXPECT_EQ(vm_args.sources[1]->name, "material.srl");
    // The defines come between the support block and the instantiated template, which no
    // placeholder is left in.
    const std::string defines = materialKernelDefines(*m, MaterialSpecialisation(), false);
    // Searching for the defines with both separators proves that the block stands as a part of its
    // own, not merely somewhere in the text.
    const size_t at = source.find(NL12 + defines + NL12);
    ASSERT_NE(at, std::string::npos);
    const size_t kernel = source.find("__kernel void " + hashedName("materialScatterKernel_0"));
    EXPECT_GT(kernel, at);
    EXPECT_NE(source.find(hashedName("evaluateBSDF_0") + S1 + "(&ea"), std::string::npos);
    EXPECT_EQ(source.find(hashedName("MICRO_KERNEL_MATERIAL_INDEX")), std::string::npos);
    // "$" marks a name that is to be hashed, so none may survive into the finished source.
    EXPECT_EQ(source.find("$"), std::string::npos);

    // A second request of the key only copies the text: with the machine's sources replaced and
    // a shipped text damaged, it answers the same.
    vm_args.sources.clear();
    // The false leaves the checksum list as it was, so reading this text again would raise the
    // damage exception instead of returning a source.
    resources.replaceText("data/MSMK", "damaged", false);
    // A new Diffuse object is used here: the key decides the match, not the material's identity.
    EXPECT_EQ(generic(*diffuse()), source);
    EXPECT_TRUE(vm_args.sources.empty());
}

TEST_F(MaterialProgramAssemblyTest, ALensMaterialHasAnEmptySourceAndNoType)
{
    const RefPtr<Material> lens = new LensMaterial();
    EXPECT_EQ(generic(*lens), "");
    // The empty text is stored too, so an entry in the map does not imply that there is code to
    // compile.
    EXPECT_EQ(scene.program_sources.count(lens->getUniqueGPUName() + "_generic"), 1u);
    BufferOutStream out;
    EXPECT_TRUE(getOrCreateMaterialKernelInfo(scene, *lens, vm_args, out).isNull());
    EXPECT_TRUE(out.buf.empty());
    EXPECT_TRUE(scene.material_types.empty());
}

TEST_F(MaterialProgramAssemblyTest, MaterialsOfOneProgramNameShareOneType)
{
    // The first and third are separate objects with one program name, and the null material
    // between them shows that a type is found again even when it was not the last one added.
    const RefPtr<Material> materials[] = {
        diffuse(), new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings()), diffuse()};
    BufferOutStream out;
    std::vector<RefPtr<MaterialKernelInfo>> infos;
    for (const RefPtr<Material>& m : materials)
        infos.push_back(getOrCreateMaterialKernelInfo(scene, *m, vm_args, out));
    ASSERT_EQ(scene.material_types.size(), 2u);
    EXPECT_EQ(infos[0].getPointer(), infos[2].getPointer());
    // The type carries the bare program name; the "_generic" suffix belongs only to the key in
    // program_sources.
    EXPECT_EQ(infos[0]->name, "diffuse");
    EXPECT_EQ(infos[0]->index, 0);
    EXPECT_EQ(infos[0]->has_transmittance_kernel, 0);
    // Indices follow first appearance: diffuse takes 0, the null material 1, and the second
    // diffuse reuses 0.
    EXPECT_EQ(infos[1]->index, 1);
    // Agrees with the null material's edge transmittance define, which is 1.
    EXPECT_EQ(infos[1]->has_transmittance_kernel, 1);
    EXPECT_EQ(scene.material_kernel_infos.at(infos[1]->name).getPointer(), infos[1].getPointer());
    EXPECT_EQ(infos[0]->generic_source, scene.program_sources.at("diffuse_generic"));
    EXPECT_TRUE(infos[0]->specialised_source.empty());
    // Every material writes its own record.
    size_t size = 0;
    // Three records are expected for two types, each a header followed by the material's own data.
    for (const RefPtr<Material>& m : materials)
        size += sizeof(OpenCLMaterialHeader) + (size_t)m->getGPUDataSize();
    EXPECT_EQ(out.buf.size(), size);
}

TEST_F(MaterialProgramAssemblyTest, ANameMeetingAShippedOneInHashedFormIsRefused)
{
    // Two names with one hashed form: one marked in a shipped text, the other generated.
    const std::pair<std::string, std::string>& pair = hashedNameCollision();
    resources.replaceObsText(shipped_hashed_names_resource, "evaluateBSDF\n" + pair.first + "\n");
    // Registers the generated name first, so the clash appears when the assembly brings in the
    // shipped list.
    scene.renamer.rename(pair.second);
    try
    {
        generic(*diffuse());
        // Records the failure without throwing, so the check after the handler still runs.
        ADD_FAILURE() << "no exception";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "Hashed name collision between '" + pair.second + "' and '" +
                                pair.first + "'.");
    }
    // A refused assembly must leave no entry, or a later request would be answered from it.
    EXPECT_TRUE(scene.program_sources.empty());
}

TEST_F(MaterialProgramAssemblyTest, ADamagedShippedTextIsRefusedBeforeItBecomesCode)
{
    struct Case
    {
        std::string path;
        // Chooses the kind of damage: true changes the text but keeps its checksum entry, false
        // keeps the text but removes the entry.
        bool listed;
        std::string message;
    };
    const Case cases[] = {
        {"data/MSMK", true,
         "GPU resource 'data/MSMK' (data/MSMK) is damaged: its checksum does not match "
         "data/obs_checksums.sha256."},
        {"data/MSMKS", false,
         "GPU resource 'data/MSMKS' (data/MSMKS) is not in data/obs_checksums.sha256."},
    };
    // Both cases share one fixture, so data/MSMK is still altered when the second runs. Its
    // expected message therefore also requires data/MSMKS to be reported first.
    for (const Case& c : cases)
    {
        if (c.listed)
            resources.replaceText(c.path, "__kernel void evil() {}", false);
        else
            resources.unlist(c.path);
        try
        {
            generic(*diffuse());
            ADD_FAILURE() << "no exception";
        }
        catch (const Vestra::Exception& e)
        {
            EXPECT_EQ(e.what(), c.message);
        }
        // Also needed by the next case: both request "diffuse_generic", and a stored source would
        // be returned without reading the shipped texts.
        EXPECT_TRUE(scene.program_sources.empty());
    }
}

} // namespace
