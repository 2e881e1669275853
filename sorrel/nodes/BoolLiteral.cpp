/*
 * Implements the boolean constant, a leaf whose stored value alone determines its interpreted
 * value, its LLVM constant and its text.
 */
#include "sorrel/nodes/BoolLiteral.h"

#include "sorrel/nodes/NodeText.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/values/Value.h"

#include "foundation/StringUtils.h"

#include <llvm/IR/Constants.h>

namespace Sorrel
{

ASTNodeRef BoolLiteral::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this, new BoolLiteral(value, location));
}

void BoolLiteral::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Bool literal: " << StringUtils::boolToString(value) << "\n";
}

std::string BoolLiteral::sourceString() const
{
    return StringUtils::boolToString(value);
}

RefPtr<Value> BoolLiteral::exec(VMState& /*vmstate*/)
{
    // The VM state is not read, so the literal can be evaluated in any state.
    return new BoolValue(value);
}

TypeRef BoolLiteral::type() const
{
    // Each call makes a new type object, so compare types by type_code or sameType, not by
    // pointer.
    return new Bool();
}

bool BoolLiteral::isConstant() const
{
    return true;
}

llvm::Value* BoolLiteral::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* /*ret_space*/)
{
    // A one-bit integer, so BinaryBooleanExpr can combine it directly with bitwise And and Or.
    return llvm::ConstantInt::get(llvm::Type::getInt1Ty(*params.context), value ? 1 : 0);
}

std::string BoolLiteral::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    return StringUtils::boolToString(value);
}

} // namespace Sorrel
