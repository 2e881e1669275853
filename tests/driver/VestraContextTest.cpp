/*
 * Checks that a host context creates library objects by exact name, counts library start-up and
 * shutdown, and reports failures as codes and texts. Most tests start from makeContext, which
 * registers the library's entry points and initialises a context with its two directories; others
 * leave out the initialisation to see what fails. The start-up count belongs to the whole process,
 * so the counting test needs it to be 0 at the start and brings it back to 0.
 */
#include "driver/LibraryEntryPoints.h"
#include "driver/LibraryObjects.h"
#include "driver/ProcessGlobals.h"
#include "foundation/PlatformUtils.h"
#include "host/DataManager.h"
#include "host/InterfaceBase.h"
#include "host/TextureManager.h"
#include "host/VestraContext.h"
#include "renderer/loader/DataManagers.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using Vestra::InterfaceBase;
using Vestra::Reference;
using Vestra::String;
using Vestra::VestraContext;

Reference<VestraContext> makeContext(const std::string& resources)
{
    registerVestraLibrary();
    Reference<VestraContext> context(new VestraContext());
    // Starts with text in it, to show that a successful initialise clears the error.
    String error("stale text");
    EXPECT_EQ(context->initialise(String(resources), String("/app/data"), error), 0);
    EXPECT_TRUE(error.empty());
    return context;
}

} // namespace

TEST(VestraContextTest, CreatesExactlyTheNamedClassesItHas)
{
    const Reference<VestraContext> context = makeContext("/res");
    EXPECT_EQ(context->getResourcesDir(), String("/res"));
    EXPECT_EQ(context->getAppDataDir(), String("/app/data"));

    struct NameCase
    {
        std::string name;
        int result;
    };
    // Names must match in full. Case, a trailing space, a missing letter and even a trailing null
    // character (16 characters in all) each make a name unknown.
    const NameCase cases[] = {
        {"VestraInterface", 0},
        {"MaterialSerialisationDLLAPI", 0},
        {"ImageMapDLLAPI", 0},
        {"TextureManagerDLLAPI", 0},
        {"DataManagerDLLAPI", 0},
        {"ToneMapperDLLAPI", 0},
        {"ImageSaverDLLAPI", 0},
        {"HardwareInfoDLLAPI", 0},
        {"vestrainterface", 3},
        {"VestraInterface ", 3},
        {"VestraInterfac", 3},
        {std::string("VestraInterface\0", 16), 3},
        {"", 3},
    };
    for (const NameCase& c : cases)
    {
        Vestra::ImageMapDLLAPI stale;
        InterfaceBase* object = &stale; // must be overwritten
        EXPECT_EQ(context->createLibraryObject(String(c.name), object), c.result) << c.name;
        if (c.result != 0)
        {
            EXPECT_EQ(object, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(object, nullptr) << c.name;
        // A new object comes with a count of 0, so the caller must put it in a Reference, which
        // raises the count to 1 and releases the object at the end of the round.
        EXPECT_EQ(object->getRefCount(), 0) << c.name;
        Reference<InterfaceBase> held(object);
        EXPECT_EQ(object->getRefCount(), 1) << c.name;
    }
}

TEST(VestraContextTest, AnUninitialisedContextCreatesNothing)
{
    // Registering the library is not enough; the context also has to be initialised.
    registerVestraLibrary();
    Reference<VestraContext> context(new VestraContext());
    InterfaceBase* object = nullptr;
    EXPECT_EQ(context->createLibraryObject(String("VestraInterface"), object), 3);
    EXPECT_EQ(object, nullptr);
}

TEST(VestraContextTest, LibraryStartUpIsCountedAndReportsFailures)
{
    ASSERT_EQ(getGlobalsInitCount(), 0);
    const Reference<VestraContext> context = makeContext(PlatformUtils::getResourceDirectoryPath());
    String error;
    EXPECT_EQ(context->initialiseLibrary(error), 0);
    EXPECT_EQ(context->initialiseLibrary(error), 0);
    EXPECT_EQ(context->shutdownLibrary(), 0);
    // Two starts need two shutdowns; after the first the count is still 1.
    EXPECT_EQ(getGlobalsInitCount(), 1); // still running
    EXPECT_EQ(context->shutdownLibrary(), 0);
    EXPECT_EQ(getGlobalsInitCount(), 0);

    const Reference<VestraContext> broken = makeContext("/no/such/install");
    EXPECT_EQ(broken->initialiseLibrary(error), 1);
    EXPECT_EQ(error.toStdString(), "Failed to open file '/no/such/install/data/dirdata.bin'");
    // A start that fails must not be counted, so it needs no shutdown.
    EXPECT_EQ(getGlobalsInitCount(), 0);
}

TEST(VestraContextTest, DataManagerHandsItsTextureStoreToItsTextureManager)
{
    const Reference<VestraContext> context = makeContext("/res");
    Reference<Vestra::DataManager> manager(new Vestra::DataManager(context));
    ASSERT_TRUE(manager->getError().empty()) << manager->getError().toStdString();
    DataManagers* caches = manager->getLibraryObject()->getDataManagers();
    ASSERT_NE(caches, nullptr);
    EXPECT_EQ(caches->getBasePath(), "/res");
    ASSERT_TRUE(manager->getTextureManager().nonNull());
    // Comparing addresses proves that both use the same store, not equal copies.
    EXPECT_EQ(manager->getTextureManager()->getLibraryObject()->getTextureServer(),
              &caches->getTextureServer());

    // Without the library's entry points nothing can be made; the failure is a text.
    Reference<VestraContext> bare(new VestraContext());
    // Construction does not throw; the failure shows in the error text and the null library
    // object.
    Reference<Vestra::DataManager> empty(new Vestra::DataManager(bare));
    EXPECT_EQ(empty->getError().toStdString(), "Failed to create Instance of 'DataManagerDLLAPI'");
    EXPECT_EQ(empty->getLibraryObject(), nullptr);
}
