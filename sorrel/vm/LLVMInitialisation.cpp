#include "sorrel/vm/LLVMInitialisation.h"

#include <llvm/ExecutionEngine/MCJIT.h>
#include <llvm/Support/DynamicLibrary.h>
#include <llvm/Support/TargetSelect.h>

#include <mutex>

namespace Sorrel
{

void initialiseLLVM()
{
    // LLVM 15 is always multithreaded; what is left is registering what the machines use.
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       LLVMInitializeX86TargetInfo();
                       LLVMInitializeX86Target();
                       LLVMInitializeX86TargetMC();
                       LLVMInitializeX86AsmPrinter();
                       LLVMLinkInMCJIT();
                       llvm::sys::DynamicLibrary::LoadLibraryPermanently(nullptr);
                   });
}

void shutdownLLVM() {}

} // namespace Sorrel
