#include "sorrel/builtins/Constructor.h"

#include "sorrel/builtins/BuiltInSupport.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/LLVMUtils.h"

#include <llvm/IR/IRBuilder.h>

namespace Sorrel
{

// The fields are the argument values themselves, unchecked: only the getters test classes.
ValueRef Constructor::invoke(VMState& vmstate)
{
    std::vector<ValueRef> fields;
    fields.reserve(struct_type->component_types.size());
    for (size_t i = 0; i < struct_type->component_types.size(); ++i)
        fields.push_back(BuiltInSupport::argValue(vmstate, i));
    return new StructureValue(fields);
}

// Structures return through the hidden result pointer (argument 0); field i arrives as argument
// i + 1. The new structure holds a reference to every heap object it is given.
llvm::Value* Constructor::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Type* struct_llvm = LLVMUtils::requireLLVMType(*struct_type, *params.module);
    llvm::Value* result = BuiltInSupport::arg(params, 0);
    for (size_t i = 0; i < struct_type->component_types.size(); ++i)
    {
        const TypeRef& field_type = struct_type->component_types[i];
        llvm::Value* value = BuiltInSupport::arg(params, static_cast<int32_t>(i) + 1);
        llvm::Value* field_ptr =
            builder.CreateConstInBoundsGEP2_32(struct_llvm, result, 0, static_cast<unsigned>(i));
        if (field_type->passByValue())
            builder.CreateStore(value, field_ptr);
        else
            LLVMUtils::emitCopyOfValue(field_type, field_ptr, value, params);
        field_type->emitIncrRefCount(
            params, value, "Constructor::emitLLVMCode() for type " + struct_type->toString());
    }
    return nullptr;
}

} // namespace Sorrel
