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

struct CallProgram
{
    const char* name;
    // "$" stands for the program's own suffix in the names of its functions, structures and
    // named constants, so that programs can share one OpenCL C source. The entry is "main$".
    const char* source;
    std::vector<std::vector<Sorrel::ValueRef>> args;
    // Whether the program has an OpenCL C form: its calls are of built-ins that OpenCL C
    // writes, and no call is of a function value.
    bool opencl;
};

const std::vector<CallProgram>& callPrograms();

// The program's source with "$" replaced by "_p" + index.
std::string sourceOf(const CallProgram& program, size_t index);

} // namespace SorrelTest
