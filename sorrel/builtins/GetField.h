#pragma once

#include "sorrel/functions/BuiltInFunctionImpl.h"
#include "sorrel/types/StructureType.h"

#include <cstdint>

namespace Sorrel
{

// The getter of one field of a structure: the definition named as the field, with one
// parameter of the structure's type, answering the field. Field access s.f calls it.
class GetField final : public BuiltInFunctionImpl
{
public:
    // index: the field's position in struct_type's component_types and component_names.
    GetField(const RefPtr<StructureType>& struct_type_, uint32_t index_)
        : BuiltInFunctionImpl(BuiltInKind::GetField), struct_type(struct_type_), index(index_)
    {
    }

    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;
    bool isExpensive() const override { return false; }

    const RefPtr<StructureType> struct_type;
    const uint32_t index;
};

} // namespace Sorrel
