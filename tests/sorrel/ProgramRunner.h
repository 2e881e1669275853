#pragma once

// A whole program for the tests of calls: one buffer parsed, linked with the run-time functions
// and through the passes; its functions interpreted, compiled through the LLJIT oracle, or
// written as OpenCL C.

#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/values/Value.h"
#include "tests/sorrel/LLVMTestSupport.h"
#include "tests/sorrel/PassDriver.h"
#include "tests/sorrel/parser/ParserTestSupport.h"

#include <string>
#include <vector>

namespace Sorrel
{
struct EmitOpenCLCodeParams;
}
namespace BuiltInTest
{
class CompiledBuiltIns;
}

namespace SorrelTest
{

struct ProgramOptions
{
    bool int_args_try_double_first = false;
    bool allow_unsafe_operations = false;
};

class ProgramRunner
{
public:
    // Throws what parsing, linking and the passes throw.
    explicit ProgramRunner(const std::string& source, const ProgramOptions& options = {});

    // The first definition of the name; fails the test (and throws) when there is none.
    Sorrel::FunctionDefinition& function(const std::string& name);

    Sorrel::ValueRef interpret(const std::string& name, const std::vector<Sorrel::ValueRef>& args);

    // Builds every function of the program into the module, with the run-time functions of the
    // Linker as the record's definitions.
    void buildInto(BuiltInTest::CompiledBuiltIns& compiled);

    // The module of the whole program in the mode, built as the machine builds it, verified, run
    // through the LLJIT oracle for each argument tuple of the named function. The run-time
    // functions are the natives; the reference-counting functions release what the heap holds,
    // and every heap object made is freed again by the end of the runs (a test failure
    // otherwise). Throws what the build throws.
    std::vector<Sorrel::ValueRef> runCompiled(LLVMTestSupport::PointerMode mode,
                                              const std::string& name,
                                              const std::vector<std::vector<Sorrel::ValueRef>>& args);
    // The same for several functions of one module: each named function with its argument
    // tuples, the results in the same order.
    typedef std::vector<std::pair<std::string, std::vector<std::vector<Sorrel::ValueRef>>>> Runs;
    std::vector<std::vector<Sorrel::ValueRef>> runCompiled(LLVMTestSupport::PointerMode mode,
                                                           const Runs& runs);

    // The OpenCL C of the program's functions and named constants in order, after what each
    // put at file scope (prototypes, generated helpers): the structures' and tuples' definitions
    // are the caller's (written with openCLDeclarations).
    std::string openCLFunctions(Sorrel::EmitOpenCLCodeParams& params);

    Compilation compilation;
    Sorrel::Linker linker;
};

// The structure definitions and constructors of the compilations, and the definitions and
// constructors of the tuple types in params (each once), as OpenCL C.
std::string openCLDeclarations(const std::vector<const Compilation*>& compilations,
                               Sorrel::EmitOpenCLCodeParams& params);

// The conversions the OpenCL C prelude of a program defines, with doubles: the definitions
// that a program's calls of toFloat, truncateToInt, toInt32, toInt64 and toDouble name.
extern const char* const opencl_prelude;

// The value as Sorrel literal source of the type (scalars, vectors and arrays of them), or as
// OpenCL C when params is given.
std::string literalText(const Sorrel::ValueRef& value, const Sorrel::TypeRef& type,
                        Sorrel::EmitOpenCLCodeParams* params = nullptr);

} // namespace SorrelTest
