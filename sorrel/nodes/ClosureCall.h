#pragma once

namespace llvm
{
class FunctionType;
class Value;
} // namespace llvm

namespace Sorrel
{

class Function;
struct EmitLLVMCodeParams;

// What a call through a closure record of the function type reads, at the builder's position:
// the closure variant's type, the function loaded from member 2 ("function_ptr", through
// "function_ptr_ptr") and the address of the captured variables, member 4
// ("captured_var_struct_ptr"), which the variant takes last.
struct ClosureParts
{
    llvm::FunctionType* variant_type;
    llvm::Value* function_ptr;
    llvm::Value* captured_var_struct_ptr;
};

ClosureParts closureParts(EmitLLVMCodeParams& params, const Function& func_type,
                          llvm::Value* closure);

} // namespace Sorrel
