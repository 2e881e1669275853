#include "sorrel/nodes/DoubleLiteral.h"

#include "sorrel/nodes/NodeText.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/values/Value.h"

#include "foundation/StringUtils.h"

#include <llvm/IR/Constants.h>

#include <cmath>

namespace Sorrel
{

ASTNodeRef DoubleLiteral::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this, new DoubleLiteral(value, location));
}

void DoubleLiteral::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Double literal: " << StringUtils::doubleLiteralString(value) << "\n";
}

// The "d" keeps the literal a double when the text is parsed again, as the shader rewriters do,
// by a parser that reads unsuffixed reals as floats.
std::string DoubleLiteral::sourceString() const
{
    return decimalText() + "d";
}

// The shortest decimal text, with the minus of a negative zero, which the shortest text drops.
std::string DoubleLiteral::decimalText() const
{
    const std::string text = StringUtils::doubleLiteralString(value);
    return value == 0 && std::signbit(value) ? "-" + text : text;
}

RefPtr<Value> DoubleLiteral::exec(VMState& /*vmstate*/)
{
    return new DoubleValue(value);
}

TypeRef DoubleLiteral::type() const
{
    return new Double();
}

bool DoubleLiteral::isConstant() const
{
    return true;
}

llvm::Value* DoubleLiteral::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* /*ret_space*/)
{
    return llvm::ConstantFP::get(llvm::Type::getDoubleTy(*params.context), value);
}

// OpenCL C's NAN and INFINITY are floats; the casts keep the expression double.
std::string DoubleLiteral::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    if (std::isnan(value))
        return "((double)NAN)";
    if (std::isinf(value))
        return value > 0 ? "((double)INFINITY)" : "(-(double)INFINITY)";
    return decimalText();
}

} // namespace Sorrel
