#include "driver/ProductIdentity.h"

// The project's version, from the build, as every program shows it.
const char* const VESTRA_VERSION = VESTRA_PROJECT_VERSION;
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
