// Prints what the engine's foundation sees of this machine: the installation's
// resources directory, the per-user application-data directory, the processor
// and the number forms.
#include "foundation/ConsolePrint.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// Adjacent string literals are joined at compile time, so VESTRA_PROJECT_VERSION has to be defined
// as a quoted string for this to build. The same line answers --version and heads the full report.
const char* const version_line =
    "vestra-info " VESTRA_PROJECT_VERSION " (Vestra Renderer, Linux 64-bit build)";

// Goes to stdout when asked for with --help, but to stderr after a rejected argument, so that
// stdout stays empty on an error.
const char* const usage_text =
    "Usage: vestra-info [--help | --version]\n"
    "\n"
    "Prints what the Vestra Renderer engine's foundation sees of this machine: the\n"
    "resources and application-data directories, the processor and the number forms.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

std::string yesNo(bool b) { return b ? "yes" : "no"; }

} // namespace

// Exit status is 0 for the report, --help and --version, and 2 for a bad command line, which is
// settled before the machine is queried.
int main(int argc, char** argv)
{
    if (argc > 1)
    {
        const std::string arg = argv[1];
        // An option counts only when it stands alone; with anything after it, control falls
        // through to the error below.
        if (argc == 2 && arg == "--help")
        {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (argc == 2 && arg == "--version")
        {
            std::puts(version_line);
            return 0;
        }
        // A known option gets here only when argc is above 2, so argv[2] exists. "--help foo" and
        // "foo --help" both report 'foo'.
        const std::string bad = (arg == "--help" || arg == "--version") ? argv[2] : arg;
        std::fprintf(stderr, "vestra-info: unknown argument '%s'\n%s", bad.c_str(), usage_text);
        return 2;
    }

    consolePrint(version_line);
    consolePrint("Shows what the engine's foundation sees of this machine.");
    consolePrint("");
    // Caught right here so that a missing resources directory costs one line and the rest of the
    // report still prints.
    try
    {
        consolePrint("Resources directory:        " + PlatformUtils::getResourceDirectoryPath());
    }
    catch (PlatformUtils::PlatformUtilsExcep& e)
    {
        consolePrint("Resources directory:        unknown (" + e.what() + ")");
    }
    consolePrint("Application-data directory: " + PlatformUtils::getAppDataDirectory());

    PlatformUtils::CPUInfo cpu;
    PlatformUtils::getCPUInfo(cpu);
    // The length is bounded by the field's size, so a brand that fills it without a terminating
    // zero is not read past its end.
    const std::string brand(cpu.proc_brand, strnlen(cpu.proc_brand, sizeof(cpu.proc_brand)));
    consolePrint("");
    consolePrint("Processor:          " + StringUtils::stripHeadAndTailWhitespace(brand));
    consolePrint("Vendor:             " + std::string(cpu.vendor));
    consolePrint("Family/model/step:  " + StringUtils::toString(cpu.family) + "/" +
                 StringUtils::toString(cpu.model) + "/" + StringUtils::toString(cpu.stepping));
    consolePrint("SSE2/SSE3/SSE4.1/SSE4.2: " + yesNo(cpu.sse2) + "/" + yesNo(cpu.sse3) + "/" +
                 yesNo(cpu.sse4_1) + "/" + yesNo(cpu.sse4_2));
    consolePrint("Logical processors: " +
                 StringUtils::toString((int)PlatformUtils::getNumLogicalProcessors()));

    consolePrint("");
    consolePrint("Number forms:");
    // The float nearest 0.1 is about 0.10000000149, so this shows whether the shortest form hides
    // that tail.
    consolePrint("  shortest 0.1f:            " + StringUtils::floatToString(0.1f));
    consolePrint("  shortest 1/3:             " + StringUtils::doubleToString(1.0 / 3.0));
    consolePrint("  shortest 1e21:            " + StringUtils::doubleToString(1e21));
    // Leading zeros are not significant digits, so three of them reach down to the sixth decimal
    // place here.
    consolePrint("  3 significant 0.00012345: " + StringUtils::doubleToStringNSigFigs(0.00012345, 3));
    consolePrint("  2 decimals pi:            " +
                 StringUtils::doubleToStringNDecimalPlaces(3.14159265358979, 2));
    consolePrint("  byte size 123456789:      " + StringUtils::getNiceByteSize(123456789));
    return 0;
}
