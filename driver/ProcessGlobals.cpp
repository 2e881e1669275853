#include "driver/ProcessGlobals.h"

#include "renderer/geometry/EmbreeAccel.h"
#include "graphics/EXREncoder.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/Lock.h"
#include "renderer/opencl/OpenCL.h"
#include "foundation/Mutex.h"
#include "foundation/OpenSSLThreadLocking.h"
#include "foundation/SobolDirectionNumbers.h"
#include "driver/NetworkRendering.h"
#include "sorrel/vm/LLVMInitialisation.h"

namespace
{

// Made on first use, so that a caller's own static initialisation may already start the
// services; never destroyed, so that a late shut-down at process exit still finds it.
Mutex& globalsMutex()
{
    static Mutex* mutex = new Mutex();
    return *mutex;
}

int32_t globals_count = 0; // guarded by globalsMutex()

void stopServices()
{
    freeSobolDirectionNumbers();
    Sorrel::shutdownLLVM();
    OpenSSLThreadLocking::shutdown();
    EmbreeAccel::releaseDevice();
    // The next first initialisation enumerates the OpenCL devices afresh.
    destroyGlobalOpenCL();
    EXREncoder::stopThreadPool();
    if (const NetworkRendering* network = getNetworkRendering())
        network->stopServices();
}

} // namespace

void initialiseGlobals(const std::string& installation_dir)
{
    Lock lock(globalsMutex());
    if (globals_count == 0)
    {
        try
        {
            Clock::init();
            if (!EmbreeAccel::getDevice())
                throw Vestra::Exception("Failed to create the Embree device.");
            OpenSSLThreadLocking::init();
            Sorrel::initialiseLLVM();
            loadSobolDirectionNumbers(installation_dir);
            if (const NetworkRendering* network = getNetworkRendering())
                network->startServices();
        }
        catch (...)
        {
            stopServices();
            throw;
        }
    }
    ++globals_count;
}

void shutdownGlobals()
{
    Lock lock(globalsMutex());
    if (globals_count <= 0)
        return;
    if (globals_count == 1)
        stopServices();
    --globals_count;
}

int32_t getGlobalsInitCount()
{
    Lock lock(globalsMutex());
    return globals_count;
}
