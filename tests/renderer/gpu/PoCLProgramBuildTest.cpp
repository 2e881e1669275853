// The GPU program builds on the installed PoCL device: every material class's generic program
// (with the shipped kernel template) defines its kernels, specialised programs follow, an
// invalidated type alone is rebuilt, a repeated build comes from the cache, and a broken kernel
// text leaves its build log behind.
#include "renderer/gpu/OpenCLMaterialCode.h"
#include "renderer/gpu/MaterialProgramSource.h"
#include "renderer/gpu/OpenCLMaterialRecords.h"
#include "renderer/gpu/OpenCLProgramBuild.h"
#include "renderer/gpu/OpenCLSceneData.h"
#include "renderer/materials/ArchGlass.h"
#include "renderer/materials/BlendMaterial.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/DiffuseTransmitter.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/materials/OrenNayar.h"
#include "renderer/materials/Phong.h"
#include "renderer/materials/Specular.h"
#include "renderer/materials/Translucent.h"
#include "renderer/media/BasicMedium.h"
#include "renderer/media/PhaseFunctions.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLKernel.h"
#include "renderer/opencl/OpenCLProgramHandle.h"
#include "renderer/opencl/OpenCLProgramTable.h"
#include "renderer/shaders/HashedName.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "tests/renderer/gpu/GPUSceneTestSupport.h"
#include "tests/renderer/materials/MaterialTestSupport.h"
#include "tests/renderer/opencl/OpenCLTestSupport.h"

#include "foundation/BufferOutStream.h"
#include "foundation/BuildProgressMessage.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PrintOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace
{

using mattest::constantScalar;
using mattest::constantSpectrum;

// Runs the program build of the renderer against a real OpenCL device and checks what it leaves in
// the program table, the log and the log directory. A material goes through add(), which enters
// its type in the scene record; build() then compiles the main program and the generic ones, and
// buildSpecialised() the optimised ones. Both builds work on the fixture's one scene and one
// table, so a later call sees what an earlier one registered. The specialised build needs the
// table entries to be there first. Errors come back as text, with an empty string for success.
RefPtr<Medium> glass()
{
    return new BasicMedium("glass", 10, new ConstantVolumeParameter(new UniformSpectrum(0.1f)),
                           new UniformPhaseFunction(),
                           new ConstantVolumeParameter(new UniformSpectrum(0.f)), 1.5f, 0.f, 0.f,
                           false);
}

RefPtr<Material> diffuse()
{
    return new Diffuse(constantSpectrum(0.5f), nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                       false, MaterialCommonSettings());
}

RefPtr<Material> nullMaterial()
{
    return new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings());
}

// One parameter of the material suite. It holds a factory instead of a finished material, so the
// material is made inside the running test and not during static initialisation.
struct MaterialClass
{
    const char* name;
    std::function<RefPtr<Material>()> make;
};

// Each row becomes one test, so a new material class is covered by adding a row here. Arguments
// passed as nullptr are optional inputs left unset.
const MaterialClass material_classes[] = {
    {"Null", nullMaterial},
    {"Diffuse", diffuse},
    {"OrenNayar",
     [] {
         return RefPtr<Material>(new OrenNayar(constantSpectrum(0.5f), constantScalar(0.3f),
                                               nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                               MaterialCommonSettings()));
     }},
    {"Specular",
     [] {
         return RefPtr<Material>(new Specular(true, glass(), nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                              MaterialCommonSettings()));
     }},
    {"ArchGlass",
     [] {
         return RefPtr<Material>(new ArchGlass(glass(), nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, 0, false,
                                               MaterialCommonSettings()));
     }},
    {"Translucent",
     [] {
         return RefPtr<Material>(new Translucent(constantScalar(0.3f), glass(), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, 0,
                                                 MaterialCommonSettings()));
     }},
    {"Phong",
     [] {
         return RefPtr<Material>(new Phong(constantSpectrum(0.5f), nullptr, nullptr, nullptr,
                                           constantScalar(0.3f), 1.5f, nullptr, nullptr, nullptr,
                                           0, "", nullptr, nullptr, MaterialCommonSettings()));
     }},
    {"DiffuseTransmitter",
     [] {
         return RefPtr<Material>(new DiffuseTransmitter(constantSpectrum(0.5f), nullptr, nullptr,
                                                        nullptr, nullptr, nullptr, 0, nullptr,
                                                        MaterialCommonSettings()));
     }},
    {"Blend",
     [] {
         // The blend is made of two materials that have rows of their own above, mixed by a
         // constant 0.3, so its program has to hold the code of both.
         return RefPtr<Material>(new BlendMaterial(diffuse(), nullMaterial(), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr,
                                                   mattest::constantDisplace(0.3), false, 0,
                                                   MaterialCommonSettings()));
     }},
};

class PoCLProgramBuildTest : public OpenCLTestSupport::PoCLTest
{
protected:
    void SetUp() override
    {
        // The base class goes first: the device that it provides is read below to fill the device
        // list.
        OpenCLTestSupport::PoCLTest::SetUp();
        scene.reset(new OpenCLSceneData(nullptr, nullptr, resources.dir(), logs.path(), ""));
        // Made from the scene record, so the scene must exist by now. The same arguments serve
        // add() and the specialised source, which keeps both on one set of construction settings.
        vm_args = newOpenCLMaterialVMArgs(*scene);
        devices = {device};
    }

    // Registers the material's type in the scene and returns its kernel info. The order of calls
    // matters, because the tests address types by index: the first type added is index 0. The text
    // written to the stream is dropped.
    RefPtr<MaterialKernelInfo> add(const Material& material)
    {
        BufferOutStream out;
        return getOrCreateMaterialKernelInfo(*scene, material, vm_args, out);
    }

    // The build's error text, "" when it succeeded.
    std::string build(ThreadMessageSink* sink = nullptr)
    {
        // The exception is turned into its message, so a test compares one string for success and
        // failure alike. Scene, log and table are the fixture's, hence the results stay there
        // after the call.
        return OpenCLTestSupport::errorOf(
            [&] { buildOpenCLPrograms(*scene, context, devices, log, sink, table); });
    }

    // Follows the same convention as build(): an empty string means success. It takes no message
    // sink, so only the log tells which programs were built.
    std::string buildSpecialised()
    {
        return OpenCLTestSupport::errorOf(
            [&] { buildSpecialisedOpenCLPrograms(*scene, context, devices, log, table); });
    }

    // "" when the program defines the kernel, else the error of its creation.
    std::string kernelError(const RefPtr<OpenCLProgramHandle>& handle, const std::string& name)
    {
        // Creating the kernel is the whole check; the object is gone again when the lambda ends.
        return OpenCLTestSupport::errorOf(
            [&] { OpenCLKernel kernel(*handle->program, name, device->device_id, false); });
    }
    bool hasKernel(const RefPtr<OpenCLProgramHandle>& handle, const std::string& name)
    {
        // Any creation error counts as a missing kernel. A test that should show the reason when
        // it fails compares kernelError() with an empty string instead.
        return kernelError(handle, name) == "";
    }

    // The log lines that match pattern.
    size_t countLines(const std::string& pattern)
    {
        size_t n = 0;
        // regex_match must cover the whole line, so a pattern for part of a line has to end in
        // ".*". Each match adds 1, as the bool converts to 0 or 1.
        for (const std::string& line : log.msgs)
            n += std::regex_match(line, std::regex(pattern));
        return n;
    }

    // Members are destroyed in reverse order, so the scene goes before the two directories whose
    // paths it was given. Keep these declarations ahead of it.
    GPUSceneTest::FixtureResources resources;
    ExternalTool::ScratchDir logs;
    std::unique_ptr<OpenCLSceneData> scene;
    Sorrel::VMConstructionArgs vm_args;
    std::vector<RefPtr<OpenCLDevice>> devices;
    // Gathers lines over all builds of a test. Tests clear it between stages so that a count
    // covers the latest build only.
    BufferedPrintOutput log;
    // Starts without entries and is filled by the builds; the specialised test relies on this
    // empty start.
    OpenCLProgramTable table;
};

class PoCLMaterialProgramTest : public PoCLProgramBuildTest,
                                public testing::WithParamInterface<MaterialClass>
{
};

TEST_P(PoCLMaterialProgramTest, TheGenericProgramDefinesTheMaterialsKernels)
{
    const RefPtr<Material> material = GetParam().make();
    // The scene is new for each test, so this type gets index 0. That is the suffix of the kernel
    // names below and the index asked of the table.
    const RefPtr<MaterialKernelInfo> info = add(*material);
    ASSERT_TRUE(info.nonNull());
    ASSERT_EQ(build(), "");
    const RefPtr<OpenCLProgramHandle> handle =
        table.findGenericProgram(device->platform_id, info->name);
    ASSERT_TRUE(handle.nonNull());
    EXPECT_TRUE(hasKernel(handle, hashedName("materialScatterKernel_0")));
    // Compared in both directions: the kernel must exist when the info announces it and must be
    // absent when it doesn't. The table's own flag is held to the same value afterwards.
    EXPECT_EQ(hasKernel(handle, hashedName("evalMaterialTransmittanceKernel_0")),
              info->has_transmittance_kernel != 0);
    EXPECT_EQ(table.hasTransmittanceKernel(0), info->has_transmittance_kernel != 0);
}

// The name becomes the suffix of the test's name, so names in the table must be unique and made of
// letters, digits or underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(PoCLEveryClass, PoCLMaterialProgramTest, testing::ValuesIn(material_classes),
                         [](const testing::TestParamInfo<MaterialClass>& info)
                         { return std::string(info.param.name); });

TEST_F(PoCLProgramBuildTest, AllProgramsOfABuildReportAndARepeatedBuildComesFromTheCache)
{
    // One material type: PoCL compiles one program at a time, and each takes seconds.
    add(*diffuse());
    OpenCLTestSupport::CollectingSink sink;
    ASSERT_EQ(build(&sink), "");
    const std::string device_name = getDeviceNamesString(devices);
    // Either cache wording is accepted here, since this test doesn't fix whether an earlier run
    // already left a cached program. The elapsed time is matched by form only.
    EXPECT_EQ(countLines("OpenCL code for main program on " + device_name +
                         " built\\. \\((was not cached|from cache), elapsed: [0-9.e-]+ s\\)"),
              1u);
    EXPECT_EQ(countLines("OpenCL code for 'diffuse' on " + device_name +
                         " built\\. \\((was not cached|from cache), elapsed: [0-9.e-]+ s\\)"),
              1u);
    EXPECT_EQ(countLines("OpenCL code built: \\(elapsed: [0-9.e-]+ s\\)"), 1u);
    std::vector<std::string> progress;
    // The cast to a reference throws if another kind of message arrives, which fails the test.
    for (const RefPtr<ThreadMessage>& m : sink.messages())
        progress.push_back(dynamic_cast<const BuildProgressMessage&>(*m).text);
    // Sorting makes the check independent of the order in which the messages arrived. The total of
    // 2 is the main program plus the one material type.
    std::sort(progress.begin(), progress.end());
    EXPECT_EQ(progress, (std::vector<std::string>{"Building OpenCL programs (1 / 2 done)",
                                                  "Building OpenCL programs (2 / 2 done)"}));

    // A second build in the process finds every program in the context's cache.
    log.msgs.clear();
    // The count of build calls is taken before the second build and must not move, which proves
    // the cache claim apart from the log's wording.
    const int calls = buildCalls();
    ASSERT_EQ(build(), "");
    EXPECT_EQ(buildCalls(), calls);
    // Two lines again, main program and diffuse. The closing summary line has no "for" after
    // "code" and so doesn't match.
    EXPECT_EQ(countLines("OpenCL code for .* built\\. \\(from cache, elapsed: .*"), 2u);
}

TEST_F(PoCLProgramBuildTest, SpecialisedProgramsAreBuiltOnlyWhereNoValidOneIs)
{
    // Elements of a braced list are evaluated from left to right, so diffuse is type 0 and null is
    // type 1. The loop below depends on this when it fills entry i from types[i].
    const RefPtr<MaterialKernelInfo> types[] = {add(*diffuse()), add(*nullMaterial())};
    const std::string device_name = getDeviceNamesString(devices);
    // The generic build sizes the table and names its entries; without it the specialised build
    // refuses to run. Here the generic entries hold no programs: none is needed.
    EXPECT_EQ(buildSpecialised(),
              "The program table has 0 entries for 2 material types: the generic programs are "
              "built first.");
    // One entry per material type: the count must agree with the scene's two types, or the build
    // refuses as it did above.
    table.resize(2);
    for (int i = 0; i < 2; ++i)
        table.setGenericProgram(i, device->platform_id,
                                new OpenCLProgramHandle(types[i]->name, RefPtr<OpenCLProgram>()),
                                types[i]->has_transmittance_kernel != 0);
    // The diffuse type's real specialised source; the null type's a small stand-in, since PoCL
    // compiles one program at a time.
    MaterialSpecialisation specialisation;
    specialisation.int_values["diffuse::albedo"] = {0};
    // Built from the scene's own sources, renamer and type list, so the specialised program can be
    // asked for the same kernel name as a generic one.
    types[0]->specialised_source =
        getMaterialProgramSource(scene->program_sources, *diffuse(), vm_args, scene->base_dir,
                                 scene->renamer, scene->types, specialisation, true);
    types[1]->specialised_source = OpenCLTestSupport::kTwiceKernelSource;
    log.msgs.clear();
    ASSERT_EQ(buildSpecialised(), "");
    // The count alone would also accept two lines for one type; the two lookups that follow show
    // that each type got its program.
    EXPECT_EQ(countLines("Optimised OpenCL code for '(diffuse|null)' on " + device_name +
                         " built\\. \\((was not cached|from cache), elapsed: [0-9.e-]+ s\\)"),
              2u);
    // This reference is held to the end of the test. It keeps the replaced handle alive, so the
    // new one can't reuse its address and the pointer comparison below is meaningful.
    RefPtr<OpenCLProgramHandle> null_handle =
        table.findSpecialisedProgram(device->platform_id, "null");
    const RefPtr<OpenCLProgramHandle> diffuse_handle =
        table.findSpecialisedProgram(device->platform_id, "diffuse");
    ASSERT_TRUE(null_handle.nonNull() && diffuse_handle.nonNull());
    EXPECT_EQ(kernelError(diffuse_handle, hashedName("materialScatterKernel_0")), "");

    // Every type has a valid specialised program: nothing to do, nothing logged.
    log.msgs.clear();
    ASSERT_EQ(buildSpecialised(), "");
    EXPECT_TRUE(log.msgs.empty());

    // The invalidated type alone is built again (from the cache: its source is unchanged), and
    // its new handle replaces the old one.
    table.invalidateSpecialisedPrograms("null");
    ASSERT_EQ(buildSpecialised(), "");
    // Exactly one line means that diffuse was left alone. The assertion also guards the access to
    // the first element.
    ASSERT_EQ(log.msgs.size(), 1u);
    EXPECT_NE(log.msgs[0].find("Optimised OpenCL code for 'null' on "), std::string::npos);
    EXPECT_NE(log.msgs[0].find("(from cache, elapsed: "), std::string::npos);
    const RefPtr<OpenCLProgramHandle> rebuilt =
        table.findSpecialisedProgram(device->platform_id, "null");
    EXPECT_NE(rebuilt.getPointer(), null_handle.getPointer());
    EXPECT_TRUE(rebuilt->isValid());
    // Invalidation marks the handle itself, so a holder of the old one can tell that it is out of
    // date.
    EXPECT_FALSE(null_handle->isValid());
    EXPECT_EQ(table.findSpecialisedProgram(device->platform_id, "diffuse").getPointer(),
              diffuse_handle.getPointer());
}

TEST_F(PoCLProgramBuildTest, ABrokenMainKernelTextLeavesItsBuildLogAndRegistersNothing)
{
    // A type whose program is small and sound: its build succeeds, but it is not registered
    // after the main program's failed.
    RefPtr<MaterialKernelInfo> type = new MaterialKernelInfo();
    type->name = "diffuse";
    type->generic_source = OpenCLTestSupport::kTwiceKernelSource;
    // Entered by hand in both the list and the map by name, because this type doesn't come from a
    // material through add().
    scene->material_types.push_back(type);
    scene->material_kernel_infos[type->name] = type;
    // The missing operand after "=" is a syntax error. The scene was already made in SetUp(), so
    // the replacement works because the text is read during the build.
    resources.replaceText("data/OPT", "__kernel void broken(__global int* out) { out[0] = ; }\n");
    // The exception carries only the OpenCL error. The compiler's own text has to be looked for in
    // the file and the log.
    EXPECT_EQ(build(), "clBuildProgram failed: CL_BUILD_PROGRAM_FAILURE");
    std::string written;
    FileUtils::readEntireFile(logs.file("opencl_build_log.txt"), written);
    EXPECT_NE(written.find("error"), std::string::npos) << written;
    // back() on an empty vector is undefined, so the test stops here if nothing was logged.
    ASSERT_FALSE(log.msgs.empty());
    EXPECT_EQ(log.msgs.back(), "OpenCL build program failed.  Build log:\n" + written);
    // Only the file itself is left: it was written under another name and moved.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(logs.path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
    // Both lookups must come back null: one failed program keeps the sound one out of the table
    // too.
    EXPECT_TRUE(table.getMainProgram(device->platform_id).isNull());
    EXPECT_TRUE(table.findGenericProgram(device->platform_id, "diffuse").isNull());
}

TEST_F(PoCLProgramBuildTest, AnUnwritableLogDirectoryIsReportedAndTheBuildErrorStillThrown)
{
    // Names a subfolder that the test doesn't create, so opening the log file there fails.
    scene->log_dir = logs.file("missing");
    resources.replaceText("data/OPT", "__kernel void broken() { undefined_name = 1; }\n");
    // The same error as with a writable directory: the failed write must not hide the build
    // failure, and is only logged.
    EXPECT_EQ(build(), "clBuildProgram failed: CL_BUILD_PROGRAM_FAILURE");
    EXPECT_EQ(countLines("Failed to write to " + logs.file("missing") +
                         "/opencl_build_log\\.txt: .+"),
              1u);
}

} // namespace
