#include "driver/ProductIdentity.h"

const char* const VESTRA_VERSION = "4.2.4";
const char* const VESTRA_BUILD_PLATFORM = "Linux 64-bit ";

std::string getProductName()
{
    return "Vestra Renderer";
}

std::string getProductNameAndVersion()
{
    return getProductName() + " v" + VESTRA_VERSION;
}

std::string getVersionDescription()
{
    return getProductNameAndVersion() + ", " + VESTRA_BUILD_PLATFORM + "build.";
}
