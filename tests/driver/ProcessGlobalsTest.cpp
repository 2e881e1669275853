#include "driver/ProcessGlobals.h"

#include "renderer/geometry/EmbreeAccel.h"
#include "foundation/Exception.h"
#include "foundation/OpenSSLThreadLocking.h"
#include "foundation/PlatformUtils.h"
#include "foundation/SobolDirectionNumbers.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/vm/VirtualMachine.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

namespace
{

// Whether each process-wide service is up: all or none must be at any balanced point.
void expectServices(bool running)
{
    EXPECT_EQ(OpenSSLThreadLocking::isInitialised(), running);
    EXPECT_EQ(getSobolDirectionNumbers() != nullptr, running);
    EXPECT_EQ(EmbreeAccel::hasDevice(), running);
}

} // namespace

TEST(ProcessGlobalsTest, StartsOnTheFirstCallAndStopsOnTheBalancingOne)
{
    const std::string resources = PlatformUtils::getResourceDirectoryPath();
    ASSERT_EQ(getGlobalsInitCount(), 0);
    // Earlier scene builds of the same test program keep the shared Embree device (a device
    // made again while Embree's worker threads live on is a hand-off ThreadSanitizer cannot
    // see), so it is released here to start from a process without services.
    if (EmbreeAccel::hasDevice())
        EmbreeAccel::releaseDevice();
    expectServices(false);

    initialiseGlobals(resources);
    initialiseGlobals(resources);
    EXPECT_EQ(getGlobalsInitCount(), 2);
    expectServices(true);

    shutdownGlobals();
    EXPECT_EQ(getGlobalsInitCount(), 1);
    expectServices(true);

    shutdownGlobals();
    EXPECT_EQ(getGlobalsInitCount(), 0);
    expectServices(false);

    // An unbalanced shut-down does not drive the count below 0, so the next start-up still
    // starts the services.
    shutdownGlobals();
    EXPECT_EQ(getGlobalsInitCount(), 0);
    initialiseGlobals(resources);
    EXPECT_EQ(getGlobalsInitCount(), 1);
    expectServices(true);
    shutdownGlobals();
    expectServices(false);
}

TEST(ProcessGlobalsTest, AMissingDirectionTableThrowsWithItsPathAndStartsNothing)
{
    ExternalTool::ScratchDir empty_install;
    ASSERT_EQ(getGlobalsInitCount(), 0);
    std::string message;
    try
    {
        initialiseGlobals(empty_install.path());
    }
    catch (const Vestra::Exception& e)
    {
        message = e.what();
    }
    EXPECT_EQ(message, "Failed to open file '" + empty_install.path() + "/data/dirdata.bin'");
    EXPECT_EQ(getGlobalsInitCount(), 0);
    expectServices(false);

    // A later start-up with the installation's table works.
    initialiseGlobals(PlatformUtils::getResourceDirectoryPath());
    EXPECT_EQ(getGlobalsInitCount(), 1);
    expectServices(true);
    shutdownGlobals();
}

// LLVM stays usable through the services' stop and a later start (PoCL shares it, and it cannot
// be started again once shut down): shader code still compiles to native code after a cycle.
TEST(ProcessGlobalsTest, ShaderCodeCompilesNativelyAfterAStopAndAStart)
{
    const std::string resources = PlatformUtils::getResourceDirectoryPath();
    ASSERT_EQ(getGlobalsInitCount(), 0);
    initialiseGlobals(resources);
    shutdownGlobals();
    initialiseGlobals(resources);
    Sorrel::VMConstructionArgs args;
    args.sources.push_back(new Sorrel::SourceBuffer("shader", "def eval(float x) float : x"));
    const Sorrel::FunctionSignature eval("eval", {new Sorrel::Float()});
    args.entry_points.push_back(eval);
    {
        const Sorrel::VirtualMachine vm(args);
        EXPECT_EQ(reinterpret_cast<float (*)(float)>(vm.getJittedFunction(eval))(1.5f), 1.5f);
    }
    shutdownGlobals();
    EXPECT_EQ(getGlobalsInitCount(), 0);
}
