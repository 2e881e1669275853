#include "sorrel/vm/VirtualMachine.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/functions/RuntimeExternalFunctions.h"

#include <llvm/ExecutionEngine/ExecutionEngine.h>
#include <llvm/IR/LLVMContext.h>

namespace Sorrel
{

VirtualMachine::VirtualMachine(const VMConstructionArgs& args_)
    : args(args_), host_functions(args_.host_functions), linker(args_.int_args_try_double_first)
{
    for (const RefPtr<ExternalFunction>& f : makeRuntimeExternalFunctions())
        host_functions.push_back(f);
    try
    {
        loadSource(args, args.sources, args.prebuilt_definitions);
        if (!args.compile_native)
            return;
        makeEngine();
        for (const RefPtr<ExternalFunction>& f : host_functions)
            addExternalFunctionSymbols(*f);
        build(args);
    }
    catch (const BaseException& e)
    {
        // The subclasses of the front end become the one class hosts catch.
        releaseLLVM();
        throw BaseException(e.what());
    }
}

VirtualMachine::~VirtualMachine()
{
    releaseLLVM();
}

void VirtualMachine::releaseLLVM()
{
    // The engine owns the module, the target machine, the memory manager and the code, all
    // made in the context.
    jit_engine.reset();
    ir_module = nullptr;
    target_machine = nullptr;
    memory_manager = nullptr;
    ir_context.reset();
}

RefPtr<FunctionDefinition> VirtualMachine::findMatchingFunction(const FunctionSignature& sig) const
{
    return linker.findMatchingFunctionSimple(sig);
}

void* VirtualMachine::getJittedFunction(const FunctionSignature& sig) const
{
    const RefPtr<FunctionDefinition> def = findMatchingFunction(sig);
    if (def.nonNull())
    {
        if (def->external_func.nonNull())
            return def->external_func->native_pointer;
        // The plain variant: a definition also taken as a value has a closure variant beside it.
        if (jit_engine != nullptr)
            if (const uint64_t address = jit_engine->getFunctionAddress(def->signature.mangledName()))
                return reinterpret_cast<void*>(address);
    }
    throw BaseException("Failed to find function " + sig.toString());
}

bool VirtualMachine::isFunctionCalled(const std::string& name) const
{
    const RefPtr<FunctionDefinition> def = linker.getFirstFuncWithName(name);
    return def.nonNull() && def->bound_call_count > 0;
}

} // namespace Sorrel
