// The world build's GPU step: a world given the OpenCL scene makes its scene record with the
// material steps and reports the record's statistics; failures of the record's sources and a
// machine without an OpenCL runtime fail the build with their message.
#include "renderer/gpu/OpenCLWorldScene.h"

#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/world/World.h"
#include "foundation/Exception.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/foundation/ScopedEnv.h"
#include "tests/renderer/gpu/GPUGeometryFixture.h"
#include "tests/renderer/gpu/GPUSceneTestSupport.h"
#include "tests/renderer/opencl/OpenCLTestSupport.h"
#include "tests/renderer/world/CornellBoxFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
// The Cornell box, to be built with "gpu" and merging (emitters merge for the GPU).
class GPUCornellWorld : public gpugeometry::GPUWorld
{
public:
    GPUCornellWorld()
    {
        cornell::addToWorld(cornell::makeScene(tasks), world);
        cornell::applyRenderSettings(settings);
        settings.gpu = true;
        settings.merging = true;
        attachOpenCLScene(world);
    }

    // The build's report, or the text of its WorldExcep as error.
    std::string build(const std::string& resources, const std::string& logs, std::string& error)
    {
        try
        {
            return world.build(context, resources, logs, "", 64.0, settings, &log, tasks,
                               nullptr);
        }
        catch (const WorldExcep& e)
        {
            error = e.what();
            return std::string();
        }
    }
};

class PoCLWorldSceneTest : public OpenCLTestSupport::PoCLTest
{
};


} // namespace

TEST_F(PoCLWorldSceneTest, TheBuildMakesTheRecordWithItsMaterialsAndReportsIt)
{
    GPUSceneTest::FixtureResources resources;
    ExternalTool::ScratchDir logs;
    GPUCornellWorld w;
    EXPECT_EQ(getOpenCLSceneData(w.world), nullptr);
    std::string error;
    const std::string report = w.build(resources.dir(), logs.path(), error);
    ASSERT_EQ(error, "");
    const OpenCLSceneData* scene = getOpenCLSceneData(w.world);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(report.rfind("OpenCL Build Info:", 0), 0u) << report;
    EXPECT_EQ(report, makeOpenCLBuildStatistics(*scene));

    // The four objects, the light among them, are one merged mesh object of four materials.
    ASSERT_EQ(w.world.objects.size(), 1u);
    ASSERT_EQ(scene->mesh_objects.size(), 1u);
    EXPECT_EQ(scene->light_refs.size(), 1u);
    // The material steps ran: one type for the diffuse materials, one reference per slot, the
    // library's code at the head of the main program.
    EXPECT_EQ(scene->numMaterialTypes(), 1u);
    EXPECT_EQ(scene->material_refs.size(), w.world.objects[0]->getNumMaterials());
    EXPECT_EQ(scene->material_refs.size(), 4u);
    EXPECT_NE(scene->opencl_type_definitions.find("struct"), std::string::npos);

    // A second build makes a new record from the same world.
    const std::string again = w.build(resources.dir(), logs.path(), error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(again, report);
}

TEST_F(PoCLWorldSceneTest, ADamagedMaterialLibraryFailsTheBuildWithItsMessage)
{
    GPUSceneTest::FixtureResources resources;
    // Scrambled texts are whole 32-bit words: a file of 5 bytes, listed with its checksum.
    resources.replaceObsBytes("material.srl", "abcde");
    GPUCornellWorld w;
    std::string error;
    w.build(resources.dir(), resources.dir(), error);
    // The material programs read the library first: the first material's build names it.
    EXPECT_EQ(error, "Error while processing material 'Diffuse' (UID -1): \ninvalid file length "
                     "for file 'material.srl'");
    EXPECT_EQ(getOpenCLSceneData(w.world), nullptr);
}

TEST(OpenCLWorldScene, AGpuBuildWithoutAnOpenCLRuntimeFailsWithTheReason)
{
    // ocl-icd finds no driver in an empty folder. It reads the folder once per process, when the
    // program first calls OpenCL: CTest runs each test in a process of its own.
    ExternalTool::ScratchDir no_drivers;
    ScopedEnv vendors("OCL_ICD_VENDORS", no_drivers.path());
    destroyGlobalOpenCL();
    if (getGlobalOpenCL().nonNull())
    {
        destroyGlobalOpenCL();
        GTEST_SKIP() << "OpenCL was loaded earlier in this process";
    }
    const std::string reason = getGlobalOpenCLFailure();
    ASSERT_NE(reason, "");

    GPUSceneTest::FixtureResources resources;
    GPUCornellWorld w;
    std::string error;
    w.build(resources.dir(), resources.dir(), error);
    EXPECT_EQ(error, "OpenCL rendering is not available: " + reason);
    EXPECT_EQ(getOpenCLSceneData(w.world), nullptr);
    destroyGlobalOpenCL();
}
