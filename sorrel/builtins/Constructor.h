#pragma once

#include "sorrel/functions/BuiltInFunctionImpl.h"
#include "sorrel/types/StructureType.h"

namespace Sorrel
{

// The constructor of a structure: the definition named as the structure, one parameter per
// field in field order, returning the structure built from its arguments. The parser makes one
// for each structure it reads.
class Constructor final : public BuiltInFunctionImpl
{
public:
    explicit Constructor(const RefPtr<StructureType>& struct_type_)
        : BuiltInFunctionImpl(BuiltInKind::Constructor), struct_type(struct_type_)
    {
    }

    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;
    bool isExpensive() const override { return false; }

    const RefPtr<StructureType> struct_type;
};

} // namespace Sorrel
