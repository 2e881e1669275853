/*
 * Gives a type class the behaviour it gets by overriding nothing: its values own nothing, so the
 * count and release hooks emit no code, and an undefined result is null in the interpreter and
 * undef in LLVM. A class whose values hold heap objects has to override the hooks.
 */
#include "sorrel/types/Type.h"

#include "sorrel/types/LLVMUtils.h"
#include "sorrel/values/Value.h"

#include <llvm/IR/Constants.h>

namespace Sorrel
{

RefPtr<Value> Type::getInvalidValue() const
{
    return RefPtr<Value>();
}

llvm::Constant* Type::getInvalidLLVMValue(llvm::Module& module) const
{
    return llvm::UndefValue::get(LLVMUtils::requireLLVMType(*this, module));
}

void Type::emitIncrRefCount(EmitLLVMCodeParams& /*params*/, llvm::Value* /*value*/,
                            const std::string& /*comment*/) const
{
}

void Type::emitDecrRefCount(EmitLLVMCodeParams& /*params*/, llvm::Value* /*value*/,
                            const std::string& /*comment*/) const
{
}

void Type::emitDestructorCall(EmitLLVMCodeParams& /*params*/, llvm::Value* /*value*/,
                              const std::string& /*comment*/) const
{
}

void Type::getContainedTypesWithDestructors(TypeSet& /*types*/) const {}

std::string Type::withAddressSpace(const std::string& text) const
{
    // With "global" set, "S" becomes "global S"; with nothing set, the text stays as it is,
    // without a leading space.
    return address_space.empty() ? text : address_space + " " + text;
}

bool Type::containsType(const Type& /*other*/) const
{
    return false;
}

} // namespace Sorrel
