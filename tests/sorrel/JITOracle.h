#pragma once

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <map>
#include <memory>
#include <string>

namespace llvm
{
namespace orc
{
class LLJIT;
}
} // namespace llvm

// Runs an unoptimised module through ORC's LLJIT: the oracle the tests compare the interpreter
// against, independent of the machine's own optimised build. Code is generated without
// optimisation and without contraction of floating-point operations (FPOpFusion::Strict), so
// that each operation rounds as the interpreter's does. Symbols the module declares resolve to
// the given addresses, then to the process's own.
//
// Failures (a JIT that cannot be made, an unresolved symbol, an unknown function) throw
// std::runtime_error.
class JITOracle
{
public:
    JITOracle(std::unique_ptr<llvm::LLVMContext> context, std::unique_ptr<llvm::Module> module,
              const std::map<std::string, void*>& symbols = {});
    ~JITOracle();
    JITOracle(const JITOracle&) = delete;
    JITOracle& operator=(const JITOracle&) = delete;

    // The compiled function of that name, as a pointer of the caller's type.
    template <class FunctionPointer> FunctionPointer lookup(const std::string& name)
    {
        return reinterpret_cast<FunctionPointer>(address(name));
    }

private:
    void* address(const std::string& name);

    std::unique_ptr<llvm::orc::LLJIT> jit;
};
