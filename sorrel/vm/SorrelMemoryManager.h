#pragma once

#include <llvm/ExecutionEngine/SectionMemoryManager.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Sorrel
{

// The memory manager of a machine's JIT engine: code and data sections as LLVM's own manager
// allocates them, and the resolution of every external symbol the generated code names. Shader
// code comes from scene files, so it reaches only what is listed: the machine's external
// functions (native_symbols), tracePrintFloat, and the C library's maths and memory functions
// that LLVM's code generation calls (processSymbolNames). Nothing else of the process is found.
//
// LLVM calls the resolver from its own frames, which are built without exceptions: a name that
// cannot be resolved is recorded and answered with 0, and the machine throws once the engine's
// finalisation has returned.
class SorrelMemoryManager : public llvm::SectionMemoryManager
{
public:
    // native_symbols belongs to the machine and is complete before the engine links.
    explicit SorrelMemoryManager(const std::map<std::string, void*>* native_symbols_);

    uint64_t getSymbolAddress(const std::string& name) override;

    // The names answered with 0, in the order they were asked for.
    const std::vector<std::string>& unresolvedSymbols() const { return unresolved; }

private:
    const std::map<std::string, void*>* native_symbols;
    std::vector<std::string> unresolved;
};

// What the generated code may reach besides the machine's own functions: the fixed table
// (tracePrintFloat, the float maths functions, memcpy and the double maths functions under their
// Mach-O names); null for a name outside it.
void* fixedSymbolAddress(const std::string& name);

// The C library's functions that LLVM's code generation may call for the maths and memory
// operations of Sorrel code, searched for in the process under these names only.
const std::vector<std::string>& processSymbolNames();

// The label, " = " and the value as the shortest text that reads back to it, as one console
// line: what the native code of trace_float_lets calls for every float let.
void tracePrintFloat(const char* label, float value);

} // namespace Sorrel
