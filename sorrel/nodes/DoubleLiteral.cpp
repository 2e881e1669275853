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

namespace
{

// The shortest text of a zero has no sign: -0 is written with its minus, so that it reads back
// as itself.
std::string literalText(double value)
{
    return value == 0 && std::signbit(value) ? "-0." : StringUtils::doubleLiteralString(value);
}

} // namespace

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
    return literalText(value) + "d";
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
    return literalText(value);
}

} // namespace Sorrel
