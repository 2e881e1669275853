#pragma once

// The programs that the tests of calls run four ways (interpreted, compiled through the LLJIT
// oracle, on PoCL, folded with literal arguments): every row of the Linker's built-in table
// reached from source, structures with their constructors and getters, tuples, closures that
// capture lets, arguments and outer captures, generic functions and overloaded operators.

#include "sorrel/values/Value.h"

#include <string>
#include <vector>

namespace SorrelTest
{

// What the program's OpenCL C is for the tests.
enum class OpenCLForm
{
    // Written, compiled and run on PoCL with the interpreter's results.
    Runs,
    // Written and compiled; not run, since its results are not the interpreter's by the
    // written list: signed overflow (undefined in OpenCL C), sin, cos, exp and log (OpenCL C's
    // are not the C library's).
    Written,
    // Refused with a message "Error while emitting OpenCL C: ..." (a built-in without an OpenCL
    // C form, a call of a function value).
    None
};

struct CallProgram
{
    const char* name;
    // "$" stands for the program's own suffix in the names of its functions, structures and
    // named constants, so that programs can share one OpenCL C source. The entry is "main$".
    const char* source;
    std::vector<std::vector<Sorrel::ValueRef>> args;
    OpenCLForm opencl;
    // Compiled without the definedness proofs: an index into a varray made at run time, or an
    // update by an array's elements, cannot be proven in range.
    bool unsafe = false;
};

const std::vector<CallProgram>& callPrograms();

// The options the program compiles with.
struct ProgramOptions;
ProgramOptions optionsOf(const CallProgram& program);

// The program's source with "$" replaced by "_p" + index.
std::string sourceOf(const CallProgram& program, size_t index);

} // namespace SorrelTest
