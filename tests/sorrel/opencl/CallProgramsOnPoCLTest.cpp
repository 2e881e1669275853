// The call programs as whole programs: those with an OpenCL C form are the buffers of one
// machine, whose buildOpenCLCode text clang-15 accepts as OpenCL C 1.2 and PoCL runs, a kernel
// per entry function writing its values for argument tuples read at run time, equal bit for bit
// to the interpreter's and to the machine's native code's; the others are refused with a
// message: "Error while emitting OpenCL C: " and the reason for a call of a built-in without an
// OpenCL C form or of a function value, and the type's message for a value of function type
// where it is declared.
//
// The written list of what OpenCL C may answer otherwise, which the table's programs keep out of
// their compared runs: signed integer overflow (undefined in OpenCL C); sin, cos, exp, log and
// pow away from the arguments where every correctly rounded result is exact (OpenCL C's
// functions are not the C library's); min and max of NaNs and of zeros of opposite signs
// (fmin and fmax answer the other operand); dot, whose sum OpenCL C may form in another order
// (the table's are exact).
#include "tests/sorrel/CallProgramTable.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/opencl/WholeProgramRuns.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using namespace SorrelTest;
namespace
{

TEST(PoCLCallPrograms, WholeProgramGivesTheInterpretersValuesNativelyAndOnPoCL)
{
    // The programs that compile only without the definedness proofs make a machine of their own.
    const std::vector<CallProgram>& programs = callPrograms();
    std::vector<std::string> sources[2];
    std::vector<EntryRuns> runs[2];
    size_t refused = 0;
    for (size_t i = 0; i < programs.size(); ++i)
    {
        const CallProgram& program = programs[i];
        if (program.opencl == OpenCLForm::None)
        {
            SCOPED_TRACE(program.name);
            ProgramRunner alone(sourceOf(program, i), optionsOf(program));
            EXPECT_NE(messageOf([&] { alone.machine->buildOpenCLCode(); }), "(no exception)");
            ++refused;
            continue;
        }
        const int group = program.unsafe ? 1 : 0;
        sources[group].push_back(sourceOf(program, i));
        if (program.opencl == OpenCLForm::Runs)
            runs[group].push_back({"main_p" + std::to_string(i), program.args});
    }
    EXPECT_GE(refused, 15u);

    size_t compared = 0;
    const char* const file_names[2] = {"call_programs.cl", "call_programs_unproven.cl"};
    for (int group = 0; group < 2; ++group)
    {
        if (sources[group].empty())
            continue;
        ProgramOptions options;
        options.allow_unsafe_operations = group == 1;
        ProgramRunner whole(sources[group], options);
        compared += expectWholeProgramAgreement(whole, runs[group], file_names[group]).compared;
    }
    EXPECT_GE(compared, 60u);
}

} // namespace
