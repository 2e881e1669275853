#pragma once

// The results of many calls written by one kernel into one byte buffer, each scalar at a 16-byte
// aligned offset (bools as one byte; vectors lane by lane, arrays element by element, tuples and
// structures field by field), read back and compared
// with the interpreter's values bit for bit (any NaN equal to any NaN); and the arguments the
// kernel reads at run time from another such buffer, so that the device computes what the
// compiler might otherwise fold.

#include "sorrel/types/Type.h"
#include "sorrel/values/Value.h"

#include <string>
#include <vector>

namespace SorrelTest
{

class KernelResults
{
public:
    // The statements that store the value of the OpenCL C expression call, of type t, through
    // the kernel's "__global uchar* out": its scalars and vector lanes, also inside arrays,
    // tuples and structures.
    void add(const std::string& call, const Sorrel::TypeRef& t, const Sorrel::ValueRef& expected);

    // The OpenCL C expression that reads the value, of type t (scalars and vectors of them),
    // from the kernel's "__global const uchar* in".
    std::string input(const Sorrel::ValueRef& value, const Sorrel::TypeRef& t);
    const std::vector<char>& inputs() const { return input_bytes; }

    // The kernel body's statements so far.
    const std::string& statements() const { return kernel; }
    // The buffer the kernel writes, filled with a pattern that no result leaves standing.
    std::vector<char> buffer() const { return std::vector<char>(size + 16, char(0xCD)); }
    size_t count() const { return results.size(); }

    // Expects each result in the buffer equal to its expected value.
    void expectEqual(const std::vector<char>& out) const;

private:
    struct Result
    {
        // The call and the scalar's access in its value.
        std::string call;
        // The scalar's type.
        Sorrel::TypeRef type;
        size_t offset;
        Sorrel::ValueRef expected;
    };
    std::vector<Result> results;
    std::string kernel;
    size_t size = 0;
    std::vector<char> input_bytes;
};

} // namespace SorrelTest
