#pragma once

// A whole program for the tests: one buffer through a machine without native code (every
// function it defines an entry point, so that none is pruned); its functions interpreted,
// compiled through the LLJIT oracle, compiled by a machine into optimised native code, or
// written as OpenCL C (the machine's buildOpenCLCode).

#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/values/Value.h"
#include "sorrel/vm/VirtualMachine.h"
#include "tests/sorrel/LLVMTestSupport.h"
#include "tests/sorrel/parser/ParserTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace Sorrel
{
class NamedConstant;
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

// The arguments of a machine without native code for the buffers "buf", "buf2", ..., with the
// functions they define as entry points and the options.
Sorrel::VMConstructionArgs programArgs(const std::vector<std::string>& sources,
                                       const ProgramOptions& options = {});

// How often compiled code of a build with range traps (the Linker's emit_range_traps) found a
// subscript, divisor or toInt32 argument out of range, in this process so far.
int64_t rangeTrapCount();

class ProgramRunner
{
public:
    // Throws what the machine throws.
    explicit ProgramRunner(const std::string& source, const ProgramOptions& options = {});
    // The buffers "buf", "buf2", ... in order, one program.
    explicit ProgramRunner(const std::vector<std::string>& sources,
                           const ProgramOptions& options = {});

    // The first definition of the name; fails the test (and throws) when there is none.
    Sorrel::FunctionDefinition& function(const std::string& name);

    Sorrel::ValueRef interpret(const std::string& name,
                               const std::vector<Sorrel::ValueRef>& args = {});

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

    // The same runs compiled by a machine of the same arguments into native code at O3,
    // through a wrapper per function that takes the result and the arguments in memory; every
    // heap object made is freed again by the end of the runs (a test failure otherwise).
    std::vector<std::vector<Sorrel::ValueRef>> runNative(const Runs& runs);

    // The program as source after the passes: its structures' definitions, then the source
    // texts of its named constants and of the functions it defines (not those the Linker made:
    // the run time's, built-ins, generic instances), in order. A program at the passes' fixed
    // point gives its own text again when this text is compiled anew.
    std::string sourceAfterPasses() const;

    // Every named constant of the program in source order, also those pruned from the
    // top-level list because no function reads them (the machine keeps them by name).
    std::vector<Sorrel::NamedConstant*> namedConstants() const;

    std::unique_ptr<Sorrel::VirtualMachine> machine;
    // The machine's.
    Sorrel::Linker& linker;
};

// The value as Sorrel literal source of the type (scalars, vectors and arrays of them), or as
// OpenCL C when params is given.
std::string literalText(const Sorrel::ValueRef& value, const Sorrel::TypeRef& type,
                        Sorrel::EmitOpenCLCodeParams* params = nullptr);

} // namespace SorrelTest
