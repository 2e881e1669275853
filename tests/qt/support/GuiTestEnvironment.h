#pragma once

// The process around every GUI test program: before the application object exists,
// setUpProgramEnvironment makes a private folder for the program and points HOME and the XDG
// folders into it, so that QSettings("Brume Technologies", "Vestra Renderer") and
// PlatformUtils::getAppDataDirectory land there; the folder goes when the program ends. Every
// test case starts from an empty preferences store and application-data folder.

#include <QString>

#include <string>

#include <gtest/gtest.h>

namespace guitest
{

// The private folder (HOME); empty before setUpProgramEnvironment.
QString programFolder();

// Makes the private folder, sets HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR into it, FONTCONFIG_FILE to the rig's DejaVu-only configuration and
// DBUS_SESSION_BUS_ADDRESS to a socket that does not exist.
void setUpProgramEnvironment();
// Removes the private folder with everything in it.
void tearDownProgramEnvironment();

// Empties the preferences store and the application-data folder and forgets the recorded
// addresses before each test case.
class TestCaseReset : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart(const ::testing::TestInfo& info) override;
};

// The build tree's Resources/ (the programs' "<executable dir>/../Resources").
QString resourcesDir();
// The build tree's bin/, where the programs and test programs lie.
QString binDir();
// The source tree's root.
QString sourceDir();
// Where failing image comparisons leave their images: <build>/Testing/qt-failures.
QString failuresDir();
// The file's bytes; empty when it cannot be read.
std::string readFileBytes(const std::string& path);
// Writes megabytes MiB of seeded random bytes (which do not compress) to path.
void writeRandomFile(const std::string& path, int megabytes);
// "Suite.Test" of the running test, usable in a file name ("/" of parameterised names as "_").
QString currentTestName();

} // namespace guitest
