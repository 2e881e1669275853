/*
 * Wraps the library object that lists OpenCL devices and substitutes an empty list whenever that
 * object, or its answer, is null.
 */
#include "host/HardwareInfo.h"

#include "host/VestraContext.h"

namespace Vestra
{

namespace
{

// Passed to the fallback list as its destroy function, so the delete matches the new in
// getOpenCLDevices.
void destroyHostObject(InterfaceBase* object)
{
    delete object;
}

} // namespace

HardwareInfo::HardwareInfo(const Reference<VestraContext>& context)
{
    InterfaceBase* object = nullptr;
    if (context.isNull() ||
        context->createLibraryObject(String("HardwareInfoDLLAPI"), object) != 0 ||
        object == nullptr)
        return;
    // Returning before this line leaves library null, which getOpenCLDevices checks for.
    library = static_cast<HardwareInfoDLLAPIInterface*>(object);
}

HardwareInfo::~HardwareInfo() {}

Reference<OpenCLDeviceList> HardwareInfo::getOpenCLDevices()
{
    if (library)
        if (Reference<OpenCLDeviceList> list = library->getOpenCLDevices())
            return list;
    // Made on this side, so freed by this side.
    return Reference<OpenCLDeviceList>(
        new OpenCLDeviceList(&destroyHostObject, Vector<OpenCLDeviceInfo>()));
}

} // namespace Vestra
