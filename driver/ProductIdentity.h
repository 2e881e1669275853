#pragma once

#include <string>

// The version text of this build: the project's version (the top-level CMakeLists.txt).
extern const char* const VESTRA_VERSION;

// The platform words of getVersionDescription.
extern const char* const VESTRA_BUILD_PLATFORM;

// "Vestra Renderer".
std::string getProductName();

// "Vestra Renderer v4.2.4".
std::string getProductNameAndVersion();

// "Vestra Renderer v4.2.4, Linux 64-bit build.": start banners, logs, image metadata.
std::string getVersionDescription();
