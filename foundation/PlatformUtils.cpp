#include "foundation/PlatformUtils.h"

#include "foundation/FileUtils.h"

#include <cpuid.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

// The XSI strerror_r, which reports unknown codes instead of inventing a text. With
// _GNU_SOURCE (always set by g++) the header only declares the GNU form.
extern "C" int __xpg_strerror_r(int errnum, char* buf, size_t buflen) noexcept;

namespace PlatformUtils
{

namespace
{

// Builds the argument vector and starts the program without a shell, so that no
// character in any argument can change what runs.
pid_t spawnProgram(const std::vector<std::string>& args)
{
    if (args.empty())
        throw PlatformUtilsExcep("execute(): no program given.");

    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        throw PlatformUtilsExcep("Failed to run '" + args[0] + "': " + getErrorStringForCode(rc));
    return pid;
}

int waitForChild(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
    {
        const int err = errno;
        if (err != EINTR)
            throw PlatformUtilsExcep("waitpid failed: " + getErrorStringForCode(err));
    }
    return status;
}

unsigned int countAffinityCPUs()
{
    // Start with the static set and grow for machines with more CPUs than it holds.
    for (int num_cpus = CPU_SETSIZE; num_cpus <= (1 << 20); num_cpus *= 2)
    {
        cpu_set_t* set = CPU_ALLOC(num_cpus);
        if (!set)
            return 0;
        const size_t set_size = CPU_ALLOC_SIZE(num_cpus);
        CPU_ZERO_S(set_size, set);
        if (sched_getaffinity(0, set_size, set) == 0)
        {
            const int count = CPU_COUNT_S(set_size, set);
            CPU_FREE(set);
            return count > 0 ? (unsigned int)count : 0;
        }
        const int err = errno;
        CPU_FREE(set);
        if (err != EINVAL)
            return 0;
    }
    return 0;
}

} // namespace

void Sleep(int milliseconds)
{
    timespec t;
    t.tv_sec = milliseconds / 1000;
    t.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    nanosleep(&t, nullptr);
}

unsigned int getNumLogicalProcessors()
{
    // Containers and taskset restrict the usable CPUs well below what the machine
    // has configured; thread pools sized by the configured count oversubscribe.
    const unsigned int affinity_count = countAffinityCPUs();
    if (affinity_count > 0)
        return affinity_count;
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    return configured > 0 ? (unsigned int)configured : 1u;
}

uint64_t getPhysicalMemorySize()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0)
        return 0;
    return (uint64_t)pages * (uint64_t)page_size;
}

void decodeCPUSignature(uint32_t signature, int32_t& family_out, int32_t& model_out,
                        int32_t& stepping_out)
{
    const uint32_t base_family = (signature >> 8) & 0xF;
    const uint32_t family =
        base_family == 15 ? base_family + ((signature >> 20) & 0xFF) : base_family;
    uint32_t model = (signature >> 4) & 0xF;
    if (family >= 6)
        model += ((signature >> 16) & 0xF) << 4;
    family_out = (int32_t)family;
    model_out = (int32_t)model;
    stepping_out = (int32_t)(signature & 0xF);
}

void getCPUInfo(CPUInfo& info_out)
{
    unsigned int eax, ebx, ecx, edx;

    __cpuid(0, eax, ebx, ecx, edx);
    if ((int)eax <= 0)
        throw PlatformUtilsExcep("CPUID highest_param error.");
    std::memcpy(info_out.vendor + 0, &ebx, 4);
    std::memcpy(info_out.vendor + 4, &edx, 4);
    std::memcpy(info_out.vendor + 8, &ecx, 4);
    info_out.vendor[12] = '\0';

    __cpuid(1, eax, ebx, ecx, edx);
    info_out.mmx = (edx >> 23) & 1;
    info_out.sse1 = (edx >> 25) & 1;
    info_out.sse2 = (edx >> 26) & 1;
    info_out.sse3 = (ecx >> 0) & 1;
    info_out.sse4_1 = (ecx >> 19) & 1;
    info_out.sse4_2 = (ecx >> 20) & 1;
    decodeCPUSignature(eax, info_out.family, info_out.model, info_out.stepping);

    __cpuid(0x80000000u, eax, ebx, ecx, edx);
    if (eax < 0x80000004u)
        throw PlatformUtilsExcep("CPUID highest_extended_param error.");
    for (unsigned int i = 0; i < 3; ++i)
    {
        __cpuid(0x80000002u + i, eax, ebx, ecx, edx);
        const unsigned int regs[4] = {eax, ebx, ecx, edx};
        std::memcpy(info_out.proc_brand + 16 * i, regs, 16);
    }
}

std::string getTempDirPath()
{
    return "/tmp";
}

std::string getCurrentWorkingDir()
{
    char buf[4096];
    if (!getcwd(buf, sizeof(buf)))
        throw PlatformUtilsExcep("getcwd() failed.");
    return buf;
}

std::string getUserAppSupportDir()
{
    // The XDG rules: an unset, empty or relative XDG_DATA_HOME means the default.
    std::string dir;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && data_home[0] == '/')
    {
        dir = data_home;
    }
    else
    {
        const char* home = std::getenv("HOME");
        if (!home || home[0] == '\0')
            throw PlatformUtilsExcep("Couldn't find the User's Application Support Path");
        dir = std::string(home) + "/.local/share";
    }
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string getOrCreateAppDataDirectory(const std::string& name)
{
    const std::string path = FileUtils::join(getUserAppSupportDir(), name);
    try
    {
        // A fresh account may not have ~/.local/share yet, so the folders above are
        // made too.
        if (!FileUtils::fileExists(path))
            FileUtils::createDirsForPath(path + "/");
    }
    catch (FileUtils::FileUtilsExcep& e)
    {
        throw PlatformUtilsExcep(e.what());
    }
    return path;
}

std::string getAppDataDirectory()
{
    try
    {
        return getOrCreateAppDataDirectory("Vestra Renderer");
    }
    catch (PlatformUtilsExcep&)
    {
        return "dummy_appdata";
    }
}

std::string getFullPathToCurrentExecutable()
{
    std::vector<char> buf(8192);
    const ssize_t len = readlink("/proc/self/exe", buf.data(), buf.size());
    if (len < 0)
    {
        const int err = errno;
        throw PlatformUtilsExcep("getFullPathToCurrentExecutable(): readlink failed: " +
                                 getErrorStringForCode(err));
    }
    if ((size_t)len >= buf.size())
    {
        // readlink truncates silently; find the real length for the message.
        size_t needed = buf.size();
        while (true)
        {
            buf.resize(buf.size() * 2);
            const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
            if (n < 0 || (size_t)n < buf.size())
            {
                needed = n < 0 ? needed : (size_t)n + 1;
                break;
            }
        }
        throw PlatformUtilsExcep("getFullPathToCurrentExecutable(): buffer too small; need size " +
                                 std::to_string(needed));
    }
    return std::string(buf.data(), (size_t)len);
}

std::string getResourceDirectoryPath()
{
    return FileUtils::getDirectory(getFullPathToCurrentExecutable()) + "/../Resources";
}

int execute(const std::vector<std::string>& args)
{
    return waitForChild(spawnProgram(args));
}

void openFileBrowserWindowAtLocation(const std::string& path)
{
    // File managers have no common "select this file" command, so a file is shown by
    // opening the folder that holds it, and a folder by opening it. The argument is
    // made absolute so that it can never start with "-" and be taken for an option.
    const bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
    std::string folder = FileUtils::isDirectory(path) ? path : FileUtils::getDirectory(path);
    if (folder.empty())
        folder = absolute ? "/" : ".";
    if (!absolute)
        folder = FileUtils::join(getCurrentWorkingDir(), folder);

    const pid_t pid = spawnProgram({"xdg-open", folder});

    // Reap the opener in the background: the caller does not wait for the browser.
    std::thread(
        [pid]()
        {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        })
        .detach();
}

std::string getErrorStringForCode(int error_code)
{
    char buf[4096];
    if (__xpg_strerror_r(error_code, buf, sizeof(buf)) != 0)
        return "[Unknown (error code=" + std::to_string(error_code) + ")]";
    return buf;
}

std::string getLastErrorString()
{
    return getErrorStringForCode(errno);
}

int getProcessID()
{
    return (int)getpid();
}

void ignoreUnixSignals()
{
    signal(SIGPIPE, SIG_IGN);
}

void setProcessPriority(int /*level*/) {}

void setCurrentThreadName(const std::string& name)
{
    // The kernel keeps at most 15 bytes of a thread name; a longer one is refused whole.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void afterEngineStartHook() {}

void afterRenderStopHook() {}

} // namespace PlatformUtils
