/*
 * Compares the platform layer with independent sources: Python and nproc, the files under /proc,
 * the kernel's own calls, and fixed tables of expected results. Tests that depend on HOME, PATH or
 * XDG_DATA_HOME change them through a guard that restores them afterwards. To see what a started
 * program receives, a small shell script is put first on PATH, writes its arguments to a file, and
 * the test waits for that file and splits it. Environment, working directory, affinity and signal
 * handling belong to the process or thread and outlast a test, so these tests are not made to run
 * side by side in one process.
 */
#include "foundation/PlatformUtils.h"

#include "foundation/FileUtils.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using ExternalTool::ScratchDir;
using PlatformUtils::PlatformUtilsExcep;

namespace
{

// A call that does not throw is recorded as a failure here and yields an empty text, so the
// caller's comparison adds a second report that shows which message was expected.
template <class F> std::string messageOf(F f)
{
    try
    {
        f();
    }
    catch (PlatformUtilsExcep& e)
    {
        return e.what();
    }
    ADD_FAILURE() << "no PlatformUtilsExcep thrown";
    return std::string();
}

// Sets or unsets environment variables for one test and puts them back after it.
class EnvOverride
{
public:
    // An entry without a value stands for a variable that did not exist before, so it is removed
    // again rather than set to an empty text.
    ~EnvOverride()
    {
        for (const auto& [name, value] : saved_)
        {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::string& value)
    {
        save(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name)
    {
        save(name);
        unsetenv(name.c_str());
    }

private:
    // Only the first change of a name is recorded. A test that sets XDG_DATA_HOME several times
    // still gets back the value from before the first set, not the one before the last.
    void save(const std::string& name)
    {
        if (saved_.count(name))
            return;
        // The text is copied at once, because the pointer from getenv may no longer be valid after
        // setenv changes the variable.
        const char* v = getenv(name.c_str());
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// A program that writes its arguments, each followed by a NUL, to $VESTRA_ARGV_OUT. It is
// the test double for the programs the platform layer starts.
std::string installArgvRecorder(const ScratchDir& scratch, const std::string& name)
{
    // The result is the directory, not the program, since callers put it in front of PATH and
    // start the program by name.
    const std::string bin = scratch.path() + "/bin";
    fs::create_directories(bin);
    const std::string path = bin + "/" + name;
    // The temporary stream closes the script at the end of this statement; Linux refuses to
    // execute a file that is still open for writing. The script writes under a temporary name and
    // renames it, so the output file is complete as soon as it exists.
    std::ofstream(path)
        << "#!/bin/sh\n"
           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$VESTRA_ARGV_OUT.tmp\"\n"
           "mv \"$VESTRA_ARGV_OUT.tmp\" \"$VESTRA_ARGV_OUT\"\n";
    fs::permissions(path, fs::perms::owner_all);
    return bin;
}

// Each NUL ends a part, and bytes after the last NUL are dropped. The bytes "a", NUL, NUL, "b",
// NUL give three parts: "a", an empty one and "b", so empty arguments are kept.
std::vector<std::string> splitNul(const std::string& bytes)
{
    std::vector<std::string> parts;
    std::string current;
    for (char c : bytes)
    {
        if (c == '\0')
        {
            parts.push_back(current);
            current.clear();
        }
        else
        {
            current.push_back(c);
        }
    }
    return parts;
}

// The recorder runs detached from the caller, so wait for its output to appear.
std::optional<std::vector<std::string>> waitForRecordedArgv(const std::string& out)
{
    // A thousand tries 10 ms apart give the program about ten seconds before the result is
    // nullopt.
    for (int i = 0; i < 1000; ++i)
    {
        if (fs::exists(out))
        {
            const std::vector<uint8_t> bytes = ExternalTool::readBytes(out);
            return splitNul(std::string(bytes.begin(), bytes.end()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// The first processor's block of /proc/cpuinfo as key/value pairs.
std::map<std::string, std::string> firstCpuInfoBlock()
{
    std::ifstream f("/proc/cpuinfo");
    std::map<std::string, std::string> fields;
    std::string line;
    // An empty line ends a processor's block, so the entries of later processors do not overwrite
    // the first one's.
    while (std::getline(f, line) && !line.empty())
    {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        // The kernel pads keys with tabs before the colon: "model", two tabs, ": 94" becomes the
        // key "model" and the value "94".
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        // The value starts after the colon and one space. A line that ends in its colon has colon
        // + 2 one past its size, where substr would throw, so it gets an empty value.
        std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
        fields[key] = value;
    }
    return fields;
}

// Removes spaces and NULs from the end but only spaces from the front. A NUL between other
// characters stays in the result.
std::string trimSpacesAndNuls(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    size_t start = 0;
    while (start < s.size() && s[start] == ' ')
        ++start;
    return s.substr(start);
}

} // namespace

TEST(PlatformUtilsErrorTextTest, KnownCodesMatchPython)
{
    const std::vector<int> codes = {EPERM,  ENOENT, EACCES, EEXIST,   ENOTDIR,
                                    EISDIR, ENOSPC, EPIPE,  ENOTEMPTY};
    std::string list;
    std::string ours;
    for (int code : codes)
    {
        // The codes go to Python in the same order as our own lines, and print ends each with a
        // newline, so the two outputs can be compared whole.
        list += (list.empty() ? "" : ",") + std::to_string(code);
        ours += PlatformUtils::getErrorStringForCode(code) + "\n";
    }
    const ExternalTool::Result expected =
        ExternalTool::run("python3 -c 'import os\nfor c in [" + list + "]: print(os.strerror(c))'");
    ASSERT_EQ(expected.exit_status, 0);
    EXPECT_EQ(ours, expected.output);
}

TEST(PlatformUtilsErrorTextTest, UnknownCodesGiveBracketedText)
{
    EXPECT_EQ(PlatformUtils::getErrorStringForCode(99999), "[Unknown (error code=99999)]");
    EXPECT_EQ(PlatformUtils::getErrorStringForCode(-1), "[Unknown (error code=-1)]");
    EXPECT_EQ(PlatformUtils::getErrorStringForCode(4096), "[Unknown (error code=4096)]");
}

TEST(PlatformUtilsErrorTextTest, LastErrorIsThisThreadsErrno)
{
    std::string other;
    // Both threads set errno and read its text, possibly at the same moment. Since errno belongs
    // to a thread, neither may see the other's code. The worker's text is read only after the
    // join.
    std::thread worker(
        [&]
        {
            errno = EEXIST;
            other = PlatformUtils::getLastErrorString();
        });
    errno = ENOENT;
    const std::string mine = PlatformUtils::getLastErrorString();
    worker.join();
    EXPECT_EQ(mine, "No such file or directory");
    EXPECT_EQ(other, "File exists");
}

TEST(PlatformUtilsSleepTest, SleepsAtLeastTheGivenTime)
{
    auto start = std::chrono::steady_clock::now();
    // The time has a whole second and a remainder, so losing either part in a conversion would end
    // the sleep too early.
    PlatformUtils::Sleep(1500);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));

    start = std::chrono::steady_clock::now();
    PlatformUtils::Sleep(0);
    // A negative time has to return promptly; taken as an unsigned number it would be a very long
    // sleep.
    PlatformUtils::Sleep(-5);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(PlatformUtilsProcessorTest, CountMatchesNproc)
{
    // By default nproc counts the processors its process may run on, not those installed, and the
    // child inherits our affinity. Its output ends in a newline, hence the one added below.
    const ExternalTool::Result nproc = ExternalTool::run("nproc");
    ASSERT_EQ(nproc.exit_status, 0);
    EXPECT_EQ(std::to_string(PlatformUtils::getNumLogicalProcessors()) + "\n", nproc.output);
}

TEST(PlatformUtilsProcessorTest, CountFollowsAffinity)
{
    cpu_set_t old_set;
    ASSERT_EQ(sched_getaffinity(0, sizeof(old_set), &old_set), 0);
    int first = -1;
    // Picks the first processor that is allowed, because processor 0 may be outside the mask in a
    // container.
    for (int i = 0; i < CPU_SETSIZE && first < 0; ++i)
        if (CPU_ISSET(i, &old_set))
            first = i;
    ASSERT_GE(first, 0);

    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const unsigned int restricted = PlatformUtils::getNumLogicalProcessors();
    // The old mask is put back before the results are checked, so a wrong count does not leave the
    // thread tied to one processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof(old_set), &old_set), 0);

    EXPECT_EQ(restricted, 1u);
    EXPECT_EQ(PlatformUtils::getNumLogicalProcessors(), (unsigned int)CPU_COUNT(&old_set));
}

TEST(PlatformUtilsProcessorTest, CPUInfoAgreesWithProcCpuinfo)
{
    PlatformUtils::CPUInfo info;
    // Filled with a pattern other than zero, so a field that getCPUInfo leaves unwritten does not
    // pass for a valid zero or false.
    std::memset(&info, 0x55, sizeof(info));
    PlatformUtils::getCPUInfo(info);

    const std::map<std::string, std::string> cpu = firstCpuInfoBlock();
    // These keys are the ones x86 kernels print. Stopping here keeps the at() calls below from
    // throwing on an absent key.
    ASSERT_TRUE(cpu.count("vendor_id") && cpu.count("cpu family") && cpu.count("model") &&
                cpu.count("stepping") && cpu.count("flags"));

    // The vendor text of CPUID is 12 characters, so index 12 must hold the terminator that the
    // next line needs.
    EXPECT_EQ(info.vendor[12], '\0');
    EXPECT_EQ(std::string(info.vendor), cpu.at("vendor_id"));

    // The family and model as the kernel shows them, extended fields added.
    EXPECT_EQ(info.family, std::stoi(cpu.at("cpu family")));
    EXPECT_EQ(info.model, std::stoi(cpu.at("model")));
    EXPECT_EQ(info.stepping, std::stoi(cpu.at("stepping")));

    std::istringstream flag_stream(cpu.at("flags"));
    std::map<std::string, bool> flags;
    for (std::string flag; flag_stream >> flag;)
        flags[flag] = true;
    // Looking up a flag the kernel did not list inserts false, so a missing feature is compared as
    // false.
    EXPECT_EQ(info.mmx, flags["mmx"]);
    EXPECT_EQ(info.sse1, flags["sse"]);
    EXPECT_EQ(info.sse2, flags["sse2"]);
    // The kernel lists SSE3 under the name "pni".
    EXPECT_EQ(info.sse3, flags["pni"]);
    EXPECT_EQ(info.sse4_1, flags["sse4_1"]);
    EXPECT_EQ(info.sse4_2, flags["sse4_2"]);

    // Sandboxes and hypervisors may rewrite "model name", so the brand text is only
    // checked for being the printable ASCII that processors return.
    const std::string brand = trimSpacesAndNuls(std::string(info.proc_brand, 48));
    EXPECT_FALSE(brand.empty());
    for (char c : brand)
        EXPECT_TRUE(c == '\0' || (c >= 32 && c < 127)) << (int)c;
}

// Signatures of known processors (CPUID leaf 1, EAX) and what the vendors' manuals make of them.
TEST(PlatformUtilsProcessorTest, TheSignatureDecodesWithTheExtendedFields)
{
    struct Case
    {
        const char* processor;
        uint32_t signature;
        int32_t family, model, stepping;
    };
    // In 0x00A20F10 the base family is 15 and the extended family 10, giving 25; the extended
    // model 2 goes above the base model 1, giving 0x21. For 0x000506E3 the family is 6, and
    // extended model 5 with model 14 gives 0x5E. In the family 5 row the extended model 1 is
    // ignored, so the model stays 4.
    const Case cases[] = {
        {"AMD Zen 3 (Ryzen 5000)", 0x00A20F10, 25, 0x21, 0},
        {"AMD Zen 4", 0x00A60F12, 25, 0x61, 2},
        {"AMD Zen 2 (EPYC 7002)", 0x00830F10, 23, 0x31, 0},
        {"AMD K8 (Athlon 64)", 0x00020FB1, 15, 0x2B, 1},
        {"Intel Pentium 4 (Prescott)", 0x00000F41, 15, 4, 1},
        {"Intel Skylake", 0x000506E3, 6, 0x5E, 3},
        {"Intel Sapphire Rapids", 0x000806F8, 6, 0x8F, 8},
        {"Intel Core 2 (Merom)", 0x000006F6, 6, 0xF, 6},
        {"Intel 486", 0x00000435, 4, 3, 5},
        // Below family 6 the extended model is not the model's.
        {"family 5 with extended model bits", 0x00010540, 5, 4, 0},
    };
    for (const Case& c : cases)
    {
        // No row expects -1, so an output that is never written fails its check.
        int32_t family = -1, model = -1, stepping = -1;
        PlatformUtils::decodeCPUSignature(c.signature, family, model, stepping);
        EXPECT_EQ(family, c.family) << c.processor;
        EXPECT_EQ(model, c.model) << c.processor;
        EXPECT_EQ(stepping, c.stepping) << c.processor;
    }
}

TEST(PlatformUtilsFolderTest, TempAndWorkingDirectories)
{
    EXPECT_EQ(PlatformUtils::getTempDirPath(), "/tmp");
    EXPECT_EQ(PlatformUtils::getCurrentWorkingDir(), fs::current_path().string());
}

TEST(PlatformUtilsFolderTest, ExecutableAndResources)
{
    const std::string exe = PlatformUtils::getFullPathToCurrentExecutable();
    EXPECT_EQ(exe, fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(exe[0], '/');
    EXPECT_TRUE(fs::is_regular_file(exe));
    // This is the name of the test program itself, so renaming that build target means changing it
    // here.
    EXPECT_EQ(FileUtils::getFilename(exe), "foundation_thread_tests");

    const std::string resources = PlatformUtils::getResourceDirectoryPath();
    EXPECT_EQ(resources, FileUtils::getDirectory(exe) + "/../Resources");
    // The build stages Resources beside bin, as an installation does.
    EXPECT_TRUE(fs::is_directory(resources));
    // The returned path still contains "..", so both sides are resolved before they are compared.
    EXPECT_EQ(fs::canonical(resources),
              fs::canonical(fs::path(exe).parent_path().parent_path() / "Resources"));
}

TEST(PlatformUtilsFolderTest, AppSupportDirFollowsXdgRules)
{
    EnvOverride env;
    env.set("HOME", "/home/someone");
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(PlatformUtils::getUserAppSupportDir(), "/home/someone/.local/share");
    env.set("XDG_DATA_HOME", "");
    EXPECT_EQ(PlatformUtils::getUserAppSupportDir(), "/home/someone/.local/share");
    env.set("XDG_DATA_HOME", "relative/data"); // the XDG rules ignore relative values
    EXPECT_EQ(PlatformUtils::getUserAppSupportDir(), "/home/someone/.local/share");
    // An absolute value wins over HOME and loses its trailing slash.
    env.set("XDG_DATA_HOME", "/srv/data/");
    EXPECT_EQ(PlatformUtils::getUserAppSupportDir(), "/srv/data");
    env.unset("XDG_DATA_HOME");
    env.set("HOME", "/");
    // HOME is joined as it stands, so a root home gives two leading slashes, which Linux resolves
    // like one.
    EXPECT_EQ(PlatformUtils::getUserAppSupportDir(), "//.local/share");

    // XDG_DATA_HOME was unset above, so without HOME there is nothing left to build a path from.
    env.unset("HOME");
    EXPECT_EQ(messageOf([] { PlatformUtils::getUserAppSupportDir(); }),
              "Couldn't find the User's Application Support Path");
    env.set("HOME", "");
    EXPECT_EQ(messageOf([] { PlatformUtils::getUserAppSupportDir(); }),
              "Couldn't find the User's Application Support Path");
}

TEST(PlatformUtilsFolderTest, AppDataDirectoryIsCreatedOnAFreshAccount)
{
    ScratchDir scratch;
    EnvOverride env;
    env.set("HOME", scratch.path() + "/home");
    env.unset("XDG_DATA_HOME");
    // Only the home folder is made; the levels .local and share are left for the call to create
    // along with the last one.
    fs::create_directory(scratch.path() + "/home");

    const std::string expected = scratch.path() + "/home/.local/share/Vestra Renderer";
    EXPECT_EQ(PlatformUtils::getAppDataDirectory(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    // A second call finds it and keeps its contents.
    scratch.write("home/.local/share/Vestra Renderer/settings.xml", "x");
    EXPECT_EQ(PlatformUtils::getAppDataDirectory(), expected);
    EXPECT_TRUE(fs::exists(expected + "/settings.xml"));

    // With both variables set this one decides, and the folder it names does not exist yet either.
    env.set("XDG_DATA_HOME", scratch.path() + "/xdg");
    EXPECT_EQ(PlatformUtils::getOrCreateAppDataDirectory("other"), scratch.path() + "/xdg/other");
    EXPECT_TRUE(fs::is_directory(scratch.path() + "/xdg/other"));
}

TEST(PlatformUtilsFolderTest, AppDataDirectoryFallsBackWithoutCreatingAnything)
{
    ScratchDir scratch;
    EnvOverride env;
    const fs::path old_cwd = fs::current_path();
    // The fallback is a relative path. Working inside the scratch directory means that a folder
    // created by mistake would turn up in the listing taken below.
    fs::current_path(scratch.path());

    env.unset("HOME");
    env.unset("XDG_DATA_HOME");
    const std::string no_home = PlatformUtils::getAppDataDirectory();

    // A folder that cannot be made: the creation failure keeps its message and
    // becomes the platform exception, and the fallback is used.
    const std::string blocker = scratch.write("blocker", "a file, not a folder");
    // The base is a regular file, so making a folder under it fails with ENOTDIR, the "Not a
    // directory" in the expected message.
    env.set("XDG_DATA_HOME", blocker);
    const std::string create_message =
        messageOf([] { PlatformUtils::getOrCreateAppDataDirectory("Vestra Renderer"); });
    const std::string cannot_create = PlatformUtils::getAppDataDirectory();

    const std::vector<std::string> left = FileUtils::getFilesInDirFullPaths(scratch.path());
    // The working directory is put back before the checks and before the scratch directory goes
    // out of scope.
    fs::current_path(old_cwd);

    EXPECT_EQ(no_home, "dummy_appdata");
    EXPECT_EQ(cannot_create, "dummy_appdata");
    EXPECT_EQ(create_message,
              "Failed to create directory '" + blocker + "/Vestra Renderer': Not a directory");
    // Just the file written by the test may remain; a dummy_appdata folder would appear here as a
    // second entry.
    EXPECT_EQ(left, std::vector<std::string>{blocker});
}

TEST(PlatformUtilsExecuteTest, StatusIsThatOfSystem)
{
    EXPECT_EQ(PlatformUtils::execute({"true"}), 0);
    // The result is a raw wait status and has to be decoded with the W macros: on Linux an exit
    // code of 3 arrives as 3 * 256 = 768.
    const int status = PlatformUtils::execute({"false"});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const int status3 = PlatformUtils::execute({"sh", "-c", "exit 3"});
    ASSERT_TRUE(WIFEXITED(status3));
    EXPECT_EQ(WEXITSTATUS(status3), 3);

    // A program that cannot be started is reported as an exception, not as the status 127 that a
    // shell would return.
    EXPECT_EQ(messageOf([] { PlatformUtils::execute({"no-such-program-vestra"}); }),
              "Failed to run 'no-such-program-vestra': No such file or directory");
    EXPECT_EQ(messageOf([] { PlatformUtils::execute({}); }), "execute(): no program given.");
}

TEST(PlatformUtilsExecuteTest, ArgumentsReachTheProgramUnchanged)
{
    ScratchDir scratch;
    EnvOverride env;
    const std::string bin = installArgvRecorder(scratch, "recorder");
    const std::string out = scratch.file("argv.out");
    const std::string pwned = scratch.file("pwned");
    // The recorder's folder comes first so that its name is found there; the rest of PATH stays
    // because the script needs mv.
    env.set("PATH", bin + ":" + getenv("PATH"));
    env.set("VESTRA_ARGV_OUT", out);

    // The entries hold what a shell would split, expand or run: blanks, quotes, command
    // substitution, a semicolon, a line break and a star. The first entry is the program's name.
    const std::vector<std::string> args = {
        "recorder",
        "plain",
        "with space",
        "it's \"quoted\"",
        "$(touch " + pwned + ")",
        "; touch " + pwned,
        "`touch " + pwned + "`",
        "line\nbreak",
        "",
        "-option-like",
        "*",
    };
    EXPECT_EQ(PlatformUtils::execute(args), 0);
    const auto recorded = waitForRecordedArgv(out);
    ASSERT_TRUE(recorded);
    // The script records "$@", which leaves out the program's name, so the comparison starts at
    // the second entry.
    EXPECT_EQ(*recorded, std::vector<std::string>(args.begin() + 1, args.end()));
    // This file would exist only if a shell had run one of the touch commands.
    EXPECT_FALSE(fs::exists(pwned));
}

TEST(PlatformUtilsRevealTest, OpensTheFolderAsOneArgument)
{
    ScratchDir scratch;
    EnvOverride env;
    const std::string bin = installArgvRecorder(scratch, "xdg-open");
    const std::string out = scratch.file("argv.out");
    env.set("PATH", bin + ":" + getenv("PATH"));
    env.set("VESTRA_ARGV_OUT", out);

    const std::string pwned = scratch.file("pwned");
    // The marker's path puts slashes into this name, so it stands for several nested folders, and
    // create_directories is needed to make them all.
    const std::string folder = scratch.path() + "/it's a \"dir\" $(touch " + pwned + ");`x`";
    fs::create_directories(folder);
    const std::string cwd = fs::current_path().string();

    struct Case
    {
        std::string path;
        std::string expected_arg;
    };
    // An existing folder is opened itself, and for other paths the part before the last slash is
    // used, even when that folder does not exist yet. Relative paths are made absolute, so
    // "-n/f.png" cannot reach the opener as an option. A bare name such as "--help" has no folder
    // part and becomes the working directory followed by "/.".
    const Case cases[] = {
        {folder + "/render 'final'.png", folder},
        {folder + "/", folder + "/"},
        {folder, folder},
        {scratch.path() + "/not-yet/f.png", scratch.path() + "/not-yet"},
        {"/x", "/"},
        {"/", "/"},
        {"relative/f.png", cwd + "/relative"},
        {"-n/f.png", cwd + "/-n"},
        {"--help", cwd + "/."},
    };
    for (const Case& c : cases)
    {
        // Without this the wait would find the previous case's file at once and compare the wrong
        // arguments.
        fs::remove(out);
        PlatformUtils::openFileBrowserWindowAtLocation(c.path);
        const auto recorded = waitForRecordedArgv(out);
        ASSERT_TRUE(recorded) << c.path;
        EXPECT_EQ(*recorded, std::vector<std::string>{c.expected_arg}) << c.path;
    }
    EXPECT_FALSE(fs::exists(pwned));
}

TEST(PlatformUtilsRevealTest, MissingOpenerIsReported)
{
    ScratchDir scratch;
    EnvOverride env;
    // PATH names only the scratch directory, which holds no xdg-open, so the result does not
    // depend on what the machine has installed.
    env.set("PATH", scratch.path());
    EXPECT_EQ(messageOf([] { PlatformUtils::openFileBrowserWindowAtLocation("/tmp/x.png"); }),
              "Failed to run 'xdg-open': No such file or directory");
}

TEST(PlatformUtilsMiscTest, TheThreadNameIsSetAndCutToWhatTheKernelKeeps)
{
    // Linux keeps 15 characters and a terminator for a thread name, hence the 16 bytes.
    char before[16] = {0};
    ASSERT_EQ(pthread_getname_np(pthread_self(), before, sizeof(before)), 0);
    // "RenderThread 12" has exactly 15 characters and fits whole; one more digit makes 16, and the
    // last is cut. The plain pthread_setname_np call rejects such a name with ERANGE and leaves
    // the old one in place, so the cut must happen before it.
    const struct
    {
        std::string name, kept;
    } rows[] = {
        {"MainThread", "MainThread"},
        {"RenderThread 12", "RenderThread 12"},
        {"RenderThread 123", "RenderThread 12"},
    };
    for (const auto& row : rows)
    {
        PlatformUtils::setCurrentThreadName(row.name);
        char now[16] = {0};
        ASSERT_EQ(pthread_getname_np(pthread_self(), now, sizeof(now)), 0);
        EXPECT_EQ(std::string(now), row.kept);
    }
    // The thread goes on to run other tests, so it gets its former name back.
    PlatformUtils::setCurrentThreadName(before);
}

TEST(PlatformUtilsMiscTest, ProcessIdAndHooks)
{
    EXPECT_EQ(PlatformUtils::getProcessID(), (int)getpid());
    EXPECT_FALSE(PlatformUtils::needsSmallSocketChunks());
    // The calls from here on are only required to return; no effect of theirs is measured.
    PlatformUtils::setProcessPriority(3);
    PlatformUtils::setCurrentThreadName("worker");
    PlatformUtils::afterEngineStartHook();
    PlatformUtils::afterRenderStopHook();
}

TEST(PlatformUtilsMiscTest, IgnoredSigpipeTurnsIntoWriteError)
{
    PlatformUtils::ignoreUnixSignals();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the read end closed the write has no reader. By default that raises SIGPIPE and ends
    // the process; with the signal ignored, write returns -1 and sets EPIPE.
    close(fds[0]);
    errno = 0;
    const ssize_t n = write(fds[1], "x", 1);
    // Copied before the next close, which may change errno.
    const int err = errno;
    close(fds[1]);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(err, EPIPE);
}
