// The GPU material library's code from the shipped sources: it heads the main program, which
// builds on PoCL's device; damaged or wrong sources fail as the engine's own exception with
// their message, also through the GPU scene build.
#include "renderer/gpu/OpenCLMaterialCode.h"
#include "renderer/gpu/OpenCLMaterialLibrary.h"
#include "renderer/gpu/OpenCLProgramBuild.h"
#include "renderer/gpu/OpenCLSceneData.h"
#include "renderer/gpu/OpenCLSceneMeshData.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLProgramTable.h"
#include "renderer/world/Object.h"
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/renderer/gpu/GPUGeometryFixture.h"
#include "tests/renderer/gpu/GPUSceneTestSupport.h"
#include "tests/renderer/opencl/OpenCLTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// The machine environment the GPU material code is compiled in.
Sorrel::VMConstructionArgs environment(const OpenCLSceneData& scene)
{
    return newOpenCLMaterialVMArgs(scene);
}

class PoCLMaterialLibraryTest : public OpenCLTestSupport::PoCLTest
{
};

TEST_F(PoCLMaterialLibraryTest, TheLibraryCodeHeadsAMainProgramThatBuilds)
{
    GPUSceneTest::FixtureResources resources;
    ExternalTool::ScratchDir logs;
    OpenCLSceneData scene(nullptr, nullptr, resources.dir(), logs.path(), "");
    ASSERT_EQ(OpenCLTestSupport::errorOf(
                  [&] { buildOpenCLMaterialLibraryCode(scene, environment(scene)); }),
              "");
    // The structures the material code and the kernels share.
    EXPECT_NE(scene.opencl_type_definitions.find("struct"), std::string::npos);
    EXPECT_GT(scene.opencl_type_definitions.size(), 1000u);

    std::vector<RefPtr<OpenCLDevice>> devices = {device};
    BufferedPrintOutput log;
    OpenCLProgramTable table;
    EXPECT_EQ(OpenCLTestSupport::errorOf(
                  [&] { buildOpenCLPrograms(scene, context, devices, log, nullptr, table); }),
              "");
}

// Sources that fail: a file of a length no scrambled text has, and a text that is not the
// language. The first also through the GPU scene build's last step.
TEST(OpenCLMaterialLibrary, FailuresOfTheSourcesAreTheEnginesExceptionWithTheirMessage)
{
    {
        GPUSceneTest::FixtureResources resources;
        OpenCLSceneData scene(nullptr, nullptr, resources.dir(), resources.dir(), "");
        // Scrambled texts are whole 32-bit words: a file of 5 bytes, listed with its checksum.
        resources.replaceObsBytes("material.srl", "abcde");
        OpenCLMaterialBuildSteps steps;
        steps.build_material_library_code = [&](OpenCLSceneData& s) {
            buildOpenCLMaterialLibraryCode(s, environment(s));
        };
        gpugeometry::GPUWorld empty;
        std::string text;
        EXPECT_EQ(OpenCLTestSupport::errorOf([&] {
                      buildOpenCLSceneMeshData(scene, empty.tasks, {}, empty.log, text, steps);
                  }),
                  "invalid file length for file 'material.srl'");
        EXPECT_EQ(scene.opencl_type_definitions, "");
    }
    {
        GPUSceneTest::FixtureResources resources;
        OpenCLSceneData scene(nullptr, nullptr, resources.dir(), resources.dir(), "");
        resources.replaceObsText("material.srl", "struct Broken { float x }}} def (");
        std::string message;
        try
        {
            buildOpenCLMaterialLibraryCode(scene, environment(scene));
            ADD_FAILURE() << "no exception";
        }
        catch (const Vestra::Exception& e)
        {
            message = e.what();
        }
        EXPECT_NE(message.find("material.srl"), std::string::npos) << message;
        EXPECT_EQ(scene.opencl_type_definitions, "");
    }
}
} // namespace
