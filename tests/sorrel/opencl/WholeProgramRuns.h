#pragma once

// Whole programs run through machines both ways: the interpreter's value of each call against
// the value of a machine's optimised native code and against the machine's whole program as
// OpenCL C (buildOpenCLCode) on PoCL, where a generated kernel per entry function writes the
// values of all its calls, reading its scalar and vector arguments at run time so that nothing
// is folded on the device. Equal means bit for bit, any NaN equal to any NaN.

#include "sorrel/values/Value.h"
#include "tests/sorrel/ProgramRunner.h"

#include <string>
#include <vector>

namespace SorrelTest
{

// The calls of one entry function, by its name, with argument tuples.
struct EntryRuns
{
    std::string function;
    std::vector<std::vector<Sorrel::ValueRef>> args;
};

// What the runs compared.
struct WholeProgramRunCounts
{
    // Calls whose three values were compared; calls the interpreter refused (with a
    // BaseException), which run nowhere else.
    size_t compared = 0;
    size_t refused = 0;
    // The refused calls: the entry, the argument tuple's index and the interpreter's message.
    std::vector<std::string> refusals;
};

// Runs the calls three ways and expects the native and PoCL values equal to the interpreted
// ones; expects clang-15 to accept the type definitions, functions text and kernels as
// OpenCL C 1.2 (written to file_name in the tests' temporary folder). Throws what the machines
// and buildOpenCLCode throw, std::runtime_error for PoCL's failures.
WholeProgramRunCounts expectWholeProgramAgreement(ProgramRunner& program,
                                                  const std::vector<EntryRuns>& runs,
                                                  const std::string& file_name);

} // namespace SorrelTest
