/*
 * Multiplies two operands, scalar or vector, in the interpreter, in LLVM IR and in OpenCL C.
 * type() settles the shape of the result: a vector if either side is one, otherwise whatever
 * arithmeticType decides. It does not judge whether the pair is legal; traverse does that in the
 * TypeCheck pass, after the coercion pass has had its chance to convert integer literals. Emission
 * then relies on that check and chooses instructions from the result type.
 */
#include "sorrel/nodes/MulExpression.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/ArithmeticOperands.h"
#include "sorrel/nodes/NodeText.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"

#include <llvm/IR/IRBuilder.h>

namespace Sorrel
{

ASTNodeRef MulExpression::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this,
                       new MulExpression(a->clone(clone_map), b->clone(clone_map), location));
}

void MulExpression::print(int depth, std::ostream& s) const
{
    NodeText::printOperands(depth, s, "Mul Expression\n", *a, *b);
}

std::string MulExpression::sourceString() const
{
    // The brackets keep the grouping when products nest: x * y multiplied by z reads "((x * y) *
    // z)".
    return "(" + NodeText::operandSource(*a) + " * " + NodeText::operandSource(*b) + ")";
}

RefPtr<Value> MulExpression::exec(VMState& vmstate)
{
    return interpretArithmetic(ArithmeticOp::Mul, *a, *b, vmstate);
}

TypeRef MulExpression::type() const
{
    if (cached_type.nonNull())
        return cached_type;
    const TypeRef ta = a->type();
    const TypeRef tb = b->type();
    // Returns without touching the cache, so a later call can try again once the operand has a
    // type.
    if (ta.isNull() || tb.isNull())
        return TypeRef();
    // The left operand is asked first, so two different vector types report the left one here, and
    // the mismatch is left to TypeCheck.
    if (ta->type_code == TypeCode::Vector)
        return cached_type = ta;
    if (tb->type_code == TypeCode::Vector)
        return cached_type = tb;
    return arithmeticType(*a, *b, cached_type);
}

bool MulExpression::isConstant() const
{
    return a->isConstant() && b->isConstant();
}

namespace
{

// Whether the type is a vector of floats, doubles or integers.
bool isNumberVector(const Type& t)
{
    // Tested before the cast below, which is valid only for a vector type.
    if (t.type_code != TypeCode::Vector)
        return false;
    const int32_t elem = static_cast<const VectorType&>(t).elem_type->type_code;
    return elem == TypeCode::Float || elem == TypeCode::Double || elem == TypeCode::Int;
}

// Whether the scalar type is the vector type's element type.
bool isElementOf(const Type& scalar, const Type& vector)
{
    // The && keeps a non-vector away from the cast. A float fits a vector of floats; an int does
    // not, as nothing is converted here.
    return vector.type_code == TypeCode::Vector &&
           sameType(scalar, *static_cast<const VectorType&>(vector).elem_type);
}

} // namespace

// Equal scalar types; or equal vectors of numbers, or such a vector with a scalar of its element
// type on either side.
void MulExpression::traverse(TraversalPayload& payload, NodeStack& stack)
{
    traverseOperands(*this, {&a, &b}, payload, stack);
    if (payload.operation == TraversalPayload::TypeCoercion)
    {
        coerceIntLiteralOperandsToFloat(a, b, payload);
        coerceIntLiteralOperandsToDouble(a, b, payload);
    }
    else if (payload.operation == TraversalPayload::TypeCheck)
    {
        checkOperandTypesKnown(*this, {a.getPointer(), b.getPointer()});
        const TypeRef t = type();
        const TypeRef ta = a->type();
        const TypeRef tb = b->type();
        bool defined;
        // Depends on the order of the TypeCode values: a result type numbered up to Int takes the
        // scalar rule, so moving an enumerator changes which rule applies.
        if (t->type_code <= TypeCode::Int)
            defined = sameType(*ta, *tb);
        else if (ta->type_code == TypeCode::Vector && tb->type_code == TypeCode::Vector)
            defined = sameType(*ta, *tb) && isNumberVector(*ta);
        else if (ta->type_code == TypeCode::Vector)
            defined = isElementOf(*tb, *ta) && isNumberVector(*ta);
        else
            defined = isElementOf(*ta, *tb) && isNumberVector(*tb);
        // Operands that are neither scalars of the first rule nor vectors also end here: the last
        // branch asks isElementOf about a non-vector and gets false.
        if (!defined)
            throw BaseException(binaryOperatorMessage("MulExpression", "*", *this, *a, *b, false));
    }
}

// A vector times a scalar splats the scalar to the vector's lanes; the scalar is emitted first
// when it is the right operand of a float or double vector, or an integer on the right.
llvm::Value* MulExpression::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* /*ret_space*/)
{
    const TypeRef t = type();
    if (t.isNull())
        throw BaseException("Unknown type for MulExpression code emission");
    llvm::IRBuilderBase& builder = *params.ir_builder;
    if (t->type_code != TypeCode::Vector)
    {
        if (t->type_code != TypeCode::Float && t->type_code != TypeCode::Double &&
            t->type_code != TypeCode::Int)
            throw BaseException("Unknown type for MulExpression code emission");
        // Separate statements fix the order of the emitted code, left before right; as arguments
        // of one call the order would be up to the C++ compiler.
        llvm::Value* l = a->emitLLVMCode(params, nullptr);
        llvm::Value* r = b->emitLLVMCode(params, nullptr);
        return t->type_code == TypeCode::Int ? builder.CreateMul(l, r) : builder.CreateFMul(l, r);
    }
    // type() hands on any vector type, so a vector of something other than numbers is refused
    // here.
    if (!isNumberVector(*t))
        throw BaseException("Unknown type for MulExpression code emission");
    const TypeRef ta = a->type();
    const TypeRef tb = b->type();
    // Integer lanes need CreateMul and floating-point lanes CreateFMul. Both work lane by lane, so
    // 2.0 times a vector of four floats becomes a splat of four 2.0 lanes and a single
    // multiplication.
    const bool real = static_cast<const VectorType&>(*t).elem_type->type_code != TypeCode::Int;
    auto lanes = [](const TypeRef& vector) { return static_cast<const VectorType&>(*vector).num; };
    auto times = [&](llvm::Value* l, llvm::Value* r)
    { return real ? builder.CreateFMul(l, r) : builder.CreateMul(l, r); };
    if (ta->type_code != TypeCode::Vector)
    {
        // The scalar on the left: it comes first.
        llvm::Value* splat = builder.CreateVectorSplat(lanes(tb), a->emitLLVMCode(params, nullptr));
        return times(splat, b->emitLLVMCode(params, nullptr));
    }
    if (tb->type_code != TypeCode::Vector)
    {
        llvm::Value* splat = builder.CreateVectorSplat(lanes(ta), b->emitLLVMCode(params, nullptr));
        // The splat was emitted earlier but remains the right factor, so the operands keep their
        // source order.
        return times(a->emitLLVMCode(params, nullptr), splat);
    }
    llvm::Value* l = a->emitLLVMCode(params, nullptr);
    return times(l, b->emitLLVMCode(params, nullptr));
}

std::string MulExpression::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    // Emitted in its own statement because emitting an operand can add to params, and the operands
    // of + have no fixed order of evaluation.
    const std::string left = a->emitOpenCLC(params);
    return openCLAtWidth(*this, "(" + left + " * " + b->emitOpenCLC(params) + ")");
}

} // namespace Sorrel
