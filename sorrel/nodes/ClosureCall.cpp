/*
 * Emits the reads that come before a call through a closure: the function pointer is loaded from
 * the record and the address of the captured variables is taken, while the call itself is left to
 * the caller.
 */
#include "sorrel/nodes/ClosureCall.h"

#include "sorrel/base/Identifiers.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/LLVMUtils.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

namespace Sorrel
{

ClosureParts closureParts(EmitLLVMCodeParams& params, const Function& func_type,
                          llvm::Value* closure)
{
    llvm::Module& module = *params.module;
    llvm::IRBuilderBase& builder = *params.ir_builder;
    // Called for its effect: it creates the named record type, without which getTypeByName would
    // answer null.
    func_type.LLVMType(module);
    llvm::StructType* record = llvm::StructType::getTypeByName(
        module.getContext(), makeIdentifierSafe(func_type.toString()) + "closure");
    ClosureParts parts;
    parts.variant_type =
        LLVMUtils::llvmFunctionType(func_type.arg_types, true, func_type.return_type, module);
    parts.function_ptr = builder.CreateLoad(
        LLVMUtils::pointerType(parts.variant_type),
        builder.CreateConstInBoundsGEP2_32(record, closure, 0, 2, "function_ptr_ptr"),
        "function_ptr");
    // An address and not a load: the captured variables lie inside the record.
    parts.captured_var_struct_ptr =
        builder.CreateConstInBoundsGEP2_32(record, closure, 0, 4, "captured_var_struct_ptr");
    return parts;
}

} // namespace Sorrel
