#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Operating-system services behind one interface: sleeping, processor queries,
// per-user and installation folders, error texts, child processes and a few
// process-wide hooks.
namespace PlatformUtils
{

class PlatformUtilsExcep
{
public:
    explicit PlatformUtilsExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// Filled by getCPUInfo from the CPUID instruction.
struct CPUInfo
{
    char vendor[13]; // 12 vendor characters and a NUL
    bool mmx;
    bool sse1;
    bool sse2;
    bool sse3;
    bool sse4_1;
    bool sse4_2;
    // As decodeCPUSignature reads them from the signature.
    int32_t stepping;
    int32_t model;
    int32_t family;
    char proc_brand[48]; // exactly as the processor returns it, not NUL-terminated if full
};

// An interrupted sleep ends early.
void Sleep(int milliseconds);

// The processors this process may run on; at least 1.
unsigned int getNumLogicalProcessors();

void getCPUInfo(CPUInfo& info_out);

// The machine's physical memory in bytes; 0 when the system does not say.
uint64_t getPhysicalMemorySize();

// The family, model and stepping of a processor signature (CPUID leaf 1, EAX), as the vendors
// define them and the kernel shows them: the family is the base family, plus the extended
// family when the base is 15; the model is the base model, plus the extended model times 16
// when the family is 6 or more.
void decodeCPUSignature(uint32_t signature, int32_t& family_out, int32_t& model_out,
                        int32_t& stepping_out);

std::string getTempDirPath();

std::string getCurrentWorkingDir();

// "${XDG_DATA_HOME:-$HOME/.local/share}"; not created here.
std::string getUserAppSupportDir();

// getUserAppSupportDir() joined with name, created when missing.
std::string getOrCreateAppDataDirectory(const std::string& name);

// The program's own data folder, or the relative "dummy_appdata" when it cannot be
// found or made. Never throws.
std::string getAppDataDirectory();

std::string getFullPathToCurrentExecutable();

// The executable's directory + "/../Resources" (the ".." is left in place).
std::string getResourceDirectoryPath();

// Starts args[0] (searched on PATH) with args as its argument vector, without a
// shell, waits for it and returns its wait status in the form system() gives
// (0 for a zero exit). Throws when the program cannot be started.
int execute(const std::vector<std::string>& args);

// Opens path when it is a folder, else the folder that holds it, in the desktop's file
// browser. Does not wait for the browser; throws only when the opener cannot be started.
void openFileBrowserWindowAtLocation(const std::string& path);

std::string getErrorStringForCode(int error_code);

// Text of the calling thread's current errno.
std::string getLastErrorString();

int getProcessID();

// Ignores SIGPIPE so that writes to a closed socket fail instead of ending the
// process. Call once at start, before other threads exist.
void ignoreUnixSignals();

// The levels of setProcessPriority.
const int ProcessPriority_Normal = 0;
const int ProcessPriority_BelowNormal = 1;

// Does nothing on this platform: a raised nice value could not be lowered again without
// privileges, so "normal" after "below normal" would fail.
void setProcessPriority(int level);

void setCurrentThreadName(const std::string& name);

// Whether socket transfers must go in small pieces on this platform.
inline bool needsSmallSocketChunks()
{
    return false;
}

void afterEngineStartHook();

void afterRenderStopHook();

} // namespace PlatformUtils
