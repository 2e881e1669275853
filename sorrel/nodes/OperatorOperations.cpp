// The passes, interpretation and code of the operator nodes: + - * on numbers and vectors, the
// bit operators, && and ||, unary minus, logical negation and the comparisons. Integers are
// computed at their declared width and signedness in all three (interpretation wraps every
// result to the width; unsigned types compare, shift and convert as unsigned), floating-point
// operations round one at a time, so that folding a constant expression gives the bits the
// compiled code and the OpenCL C give.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/builtins/BuiltInSupport.h"
#include "sorrel/lexer/TokenBase.h"
#include "sorrel/nodes/AdditionExpression.h"
#include "sorrel/nodes/ArithmeticOperands.h"
#include "sorrel/nodes/BinaryBitwiseExpression.h"
#include "sorrel/nodes/BinaryBooleanExpr.h"
#include "sorrel/nodes/ComparisonExpression.h"
#include "sorrel/nodes/DivExpression.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/LogicalNegationExpr.h"
#include "sorrel/nodes/MulExpression.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/nodes/SubtractionExpression.h"
#include "sorrel/nodes/UnaryMinusExpression.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/types/ScalarTypes.h"

#include "foundation/StringUtils.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>

#include <initializer_list>
#include <utility>

namespace Sorrel
{

using BuiltInSupport::checkedAs;

namespace
{

// ---- what the operator nodes share ----

// The passes every operator performs on its operand slots alike: operator overloading,
// folding (the node foldable when every operand is a literal afterwards), inlining,
// substitution, and the removal of empty let blocks.
void operandSlotsStep(ASTNode& node, std::initializer_list<ASTNodeRef*> slots,
                      TraversalPayload& payload, NodeStack& stack, bool remove_empty_lets = true)
{
    // The traverse methods call this after their operands have been traversed, so a step sees
    // operands whose own subtrees are done. Slots are passed as addresses so that a step can put
    // another node where the operand stood. Operations without a case, TypeCoercion and TypeCheck
    // among them, fall to the default and do nothing; nodes that need those handle them in their
    // own traverse.
    switch (payload.operation)
    {
    case TraversalPayload::BindVariables:
        for (ASTNodeRef* slot : slots)
            convertOverloadedOperators(*slot, payload, stack);
        break;
    case TraversalPayload::ConstantFolding:
    {
        bool all = true;
        // The call stands left of && on purpose: with the order reversed, a first operand that is
        // no literal would short-circuit the test and the later operands would not be folded in
        // this pass.
        for (ASTNodeRef* slot : slots)
            all = checkFoldExpression(*slot, payload) && all;
        node.can_maybe_constant_fold = all;
        break;
    }
    case TraversalPayload::InlineFunctionCalls:
        for (ASTNodeRef* slot : slots)
            checkInlineExpression(*slot, payload, stack);
        break;
    case TraversalPayload::SubstituteVariables:
        for (ASTNodeRef* slot : slots)
            checkSubstituteVariable(*slot, payload);
        break;
    case TraversalPayload::RemoveUnusedLets:
        // LogicalNegationExpr passes false here, so this step leaves its operand as it is; the
        // other callers keep the default.
        if (remove_empty_lets)
            for (ASTNodeRef* slot : slots)
                checkRemoveEmptyLetBlock(*slot, payload, stack);
        break;
    default:
        break;
    }
}

// Null in gives null out, and any type other than an integer gives null too, so callers can pass
// the pointer of an unset TypeRef and test once. The result is borrowed from the type object, so
// the caller must hold a reference to that type while using it.
const Int* intTypeOf(const Type* t)
{
    return t != nullptr && t->type_code == TypeCode::Int ? static_cast<const Int*>(t) : nullptr;
}

// Answers null for a type that is no vector, which the callers use as their test for "scalar". The
// pointer belongs to the vector type: keep the TypeRef in a local, as the emitters below do,
// rather than passing a temporary.
const Type* vectorElementType(const Type& t)
{
    return t.type_code == TypeCode::Vector ? static_cast<const VectorType&>(t).elem_type.getPointer()
                                           : nullptr;
}

bool isRealCode(int32_t code)
{
    return code == TypeCode::Float || code == TypeCode::Double;
}

bool isNumberCode(int32_t code)
{
    return isRealCode(code) || code == TypeCode::Int;
}

// Types other than integers count as not unsigned, so a false answer does not by itself mean a
// signed integer.
bool isUnsigned(const Type& t)
{
    const Int* i = intTypeOf(&t);
    return i != nullptr && !i->is_signed;
}

// The OpenCL C of an integer expression of the type: C computes on 16-bit integers in int, so
// their results are cut back to the type.
std::string openCLAtWidth(const TypeRef& t, const std::string& text)
{
    // For a signed 16-bit type, 30000 + 30000 is 60000 in C's int; the cast brings it back to
    // -5536, the value the interpreter gets. Without the cast a following comparison or right
    // shift would work on 60000. The cast binds tighter than a binary operator, so text must come
    // in already enclosed in parentheses. An unset type or another width returns the text
    // unchanged.
    const Int* i = intTypeOf(t.getPointer());
    if (i != nullptr && i->num_bits == 16)
        return "((" + t->OpenCLCType() + ")" + text + ")";
    return text;
}

std::string typeText(const TypeRef& t)
{
    return t.isNull() ? std::string("[Unknown]") : t->toString();
}

// The types of both operands, for a type check; "Unknown operand type." at the node while either
// is not known.
std::pair<TypeRef, TypeRef> knownOperandTypes(const ASTNode& node, const ASTNode& a,
                                              const ASTNode& b)
{
    // The pair holds references, so raw pointers that callers take into these types stay valid as
    // long as the pair does.
    std::pair<TypeRef, TypeRef> types(a.type(), b.type());
    if (types.first.isNull() || types.second.isNull())
        throw BaseException("Unknown operand type." + errorContext(node));
    return types;
}

// ---- + - * ----

struct Add
{
    // The one type T for both operands and the result matters: with float the result is rounded to
    // float at once, and with uint64_t, which combine uses for integers, overflow wraps instead of
    // being undefined.
    template <class T> T operator()(T x, T y) const { return x + y; }
    // The class name goes into error messages; the symbol goes into them too and is also the
    // operator text that openCLArithmetic writes.
    static constexpr const char* class_name = "AdditionExpression";
    static constexpr const char* symbol = "+";
};
struct Sub
{
    template <class T> T operator()(T x, T y) const { return x - y; }
    static constexpr const char* class_name = "SubtractionExpression";
    static constexpr const char* symbol = "-";
};
struct Mul
{
    template <class T> T operator()(T x, T y) const { return x * y; }
    static constexpr const char* class_name = "MulExpression";
    static constexpr const char* symbol = "*";
};

// One lane of the operation on values of the number type: integers in 64 bits, then wrapped to
// the type's width (and signedness), keeping the left value's signedness flag.
template <class Op> ValueRef combine(const Type& t, const ValueRef& x, const ValueRef& y, Op op)
{
    switch (t.type_code)
    {
    case TypeCode::Float:
        return new FloatValue(op(checkedAs<FloatValue>(x).value, checkedAs<FloatValue>(y).value));
    case TypeCode::Double:
        return new DoubleValue(
            op(checkedAs<DoubleValue>(x).value, checkedAs<DoubleValue>(y).value));
    // The cast to Int below has no check of its own: it relies on interpretArithmetic having
    // tested the type with isNumberCode, so that what is neither Float nor Double here is an
    // integer.
    default:
    {
        const IntValue& l = checkedAs<IntValue>(x);
        const IntValue& r = checkedAs<IntValue>(y);
        // The low bits of a sum, difference or product depend on the low bits of the operands
        // alone, so computing in 64 unsigned bits and cutting afterwards is exact for each width.
        // 3 - 5 wraps to 2^64 - 2, which reads back as -2; in signed 32 bits, 2147483647 + 1 gives
        // 2147483648, which is cut to -2147483648.
        const uint64_t v = op(static_cast<uint64_t>(l.value), static_cast<uint64_t>(r.value));
        return new IntValue(BuiltInSupport::valueAtWidth(static_cast<int64_t>(v),
                                                         static_cast<const Int&>(t)),
                            l.is_signed);
    }
    }
}

// Runs both operands, left first, and picks the shape from the operand nodes' static types rather
// than from the values, since an IntValue is built from a number and a signedness flag and the
// width must come from the type. The values stay in l and r for the whole call because the lane
// vectors below are references into them.
template <class Op> ValueRef interpretArithmetic(ASTNode& a, ASTNode& b, VMState& vmstate, Op op)
{
    const ValueRef l = a.exec(vmstate);
    const ValueRef r = b.exec(vmstate);
    const TypeRef ta = a.type();
    const TypeRef tb = b.type();
    if (ta.isNull() || tb.isNull())
        throw BaseException("expression type invalid!");
    if (isNumberCode(ta->type_code))
    {
        // A scalar on the left is combined with each lane, keeping its place as left operand: 2 *
        // [1, 2, 3] gives [2, 4, 6]. The branch exists for all three operations, but
        // typeCheckArithmetic lets this shape through for multiplication alone.
        if (tb->type_code == TypeCode::Vector)
        {
            std::vector<ValueRef> lanes;
            for (const ValueRef& e : checkedAs<VectorValue>(r).elements)
                lanes.push_back(combine(*ta, l, e, op));
            return new VectorValue(lanes);
        }
        if (tb->type_code != ta->type_code)
            throw BaseException("Invalid types to binary op.");
        return combine(*ta, l, r, op);
    }
    if (ta->type_code != TypeCode::Vector)
        throw BaseException("expression type invalid!");
    const Type& e = *vectorElementType(*ta);
    if (!isNumberCode(e.type_code))
        throw BaseException("expression vector field type invalid!");
    const std::vector<ValueRef>& ls = checkedAs<VectorValue>(l).elements;
    std::vector<ValueRef> lanes;
    lanes.reserve(ls.size());
    if (tb->type_code == TypeCode::Vector)
    {
        // Two counts are compared: the lane counts the types declare, then the element counts the
        // values really hold. The second test is what keeps rs[i] in range, as the loop runs over
        // the left value's size.
        if (static_cast<const VectorType&>(*tb).num != static_cast<const VectorType&>(*ta).num)
            throw BaseException("Invalid types to binary op.");
        const std::vector<ValueRef>& rs = checkedAs<VectorValue>(r).elements;
        if (rs.size() != ls.size())
            throw BaseException("Type error.");
        for (size_t i = 0; i < ls.size(); ++i)
            lanes.push_back(combine(e, ls[i], rs[i], op));
    }
    else
    {
        // Vector on the left, scalar on the right: the scalar must have the type code of the
        // lanes, and the same value r serves as right operand for each of them.
        if (tb->type_code != e.type_code)
            throw BaseException("Invalid types to binary op.");
        for (const ValueRef& x : ls)
            lanes.push_back(combine(e, x, r, op));
    }
    return new VectorValue(lanes);
}

// Being noreturn is part of the contract: typeCheckArithmetic dereferences the element types right
// after a call guarded by their null test. The flag full_stop affects the message's punctuation
// and nothing else.
template <class Op>
[[noreturn]] void throwOperatorError(const TypeRef& a, const TypeRef& b, const ASTNode& node,
                                     bool full_stop)
{
    throw BaseException(std::string(Op::class_name) + ": Binary operator '" + Op::symbol +
                        "' not defined for types '" + typeText(a) + "' and '" + typeText(b) + "'" +
                        (full_stop ? "." : "") + errorContext(node));
}

// The TypeCheck of + and - (and of * without its vector-scalar forms): equal scalar number
// types, or equal vectors of numbers.
template <class Op> void typeCheckArithmetic(const ASTNode& node, const ASTNode& a, const ASTNode& b,
                                             const TypeRef& t, bool vector_scalar)
{
    if (t.isNull())
        throw BaseException("Unknown operand type." + errorContext(node));
    const auto [ta, tb] = knownOperandTypes(node, a, b);
    // The test relies on the numeric order of the type codes: a result type whose code is not
    // above Int takes the scalar path, where equal operand types are all that is asked.
    // Renumbering the codes would change which types come this way.
    if (t->type_code <= TypeCode::Int)
    {
        if (!sameType(*ta, *tb))
            throwOperatorError<Op>(ta, tb, node, false);
        return;
    }
    const Type* ea = vectorElementType(*ta);
    const Type* eb = vectorElementType(*tb);
    if (vector_scalar)
    {
        // The accepted shapes are vector with equal vector, vector with a scalar of its lane type,
        // and that scalar with the vector. A vector of four floats times a float passes by the
        // second line; times a double it fails. Two non-vectors match none of the three, so fits
        // is false and e is null.
        const bool fits = (ea != nullptr && eb != nullptr && sameType(*ta, *tb)) ||
                          (ea != nullptr && eb == nullptr && sameType(*ea, *tb)) ||
                          (ea == nullptr && eb != nullptr && sameType(*ta, *eb));
        const Type* e = ea != nullptr ? ea : eb;
        if (!fits || e == nullptr || !isNumberCode(e->type_code))
            throwOperatorError<Op>(ta, tb, node, false);
        return;
    }
    if (ea == nullptr || eb == nullptr)
        throwOperatorError<Op>(ta, tb, node, true);
    if (!sameType(*ta, *tb) || !isNumberCode(ea->type_code))
        throwOperatorError<Op>(ta, tb, node, false);
}

template <class Op>
llvm::Value* combineLLVM(llvm::IRBuilderBase& builder, const Type& elem, llvm::Value* l,
                         llvm::Value* r)
{
    // Takes the lane type, not the vector type: the builder's instructions work lane by lane when
    // l and r are vectors, so one function serves both shapes. Both values must already have the
    // same shape, which is why a scalar factor is splatted beforehand. The integer instructions
    // carry no overflow flags, so they wrap at the width just as combine does.
    const bool real = isRealCode(elem.type_code);
    if (!real && elem.type_code != TypeCode::Int)
        throw BaseException(std::string("Unknown type for ") + Op::class_name + " code emission");
    if (std::is_same<Op, Add>::value)
        return real ? builder.CreateFAdd(l, r) : builder.CreateAdd(l, r);
    if (std::is_same<Op, Sub>::value)
        return real ? builder.CreateFSub(l, r) : builder.CreateSub(l, r);
    return real ? builder.CreateFMul(l, r) : builder.CreateMul(l, r);
}

// + and - lane by lane, left operand first.
template <class Op>
llvm::Value* emitArithmetic(EmitLLVMCodeParams& params, ASTNode& a, ASTNode& b, const TypeRef& t)
{
    if (t.isNull())
        throw BaseException(std::string("Unknown type for ") + Op::class_name + " code emission");
    const Type* e = vectorElementType(*t);
    // Separate statements fix the order in which the operands' instructions are emitted; as
    // arguments of one call their order would be left to the compiler.
    llvm::Value* l = a.emitLLVMCode(params, nullptr);
    llvm::Value* r = b.emitLLVMCode(params, nullptr);
    return combineLLVM<Op>(*params.ir_builder, e != nullptr ? *e : *t, l, r);
}

template <class Op>
std::string openCLArithmetic(EmitOpenCLCodeParams& params, ASTNode& a, ASTNode& b,
                             const TypeRef& t)
{
    // The operand texts are produced in their own statements because C++ does not fix the order in
    // which the operands of a chain of + are evaluated, and both calls share params.
    const std::string l = a.emitOpenCLC(params);
    const std::string r = b.emitOpenCLC(params);
    return openCLAtWidth(t, "(" + l + " " + Op::symbol + " " + r + ")");
}

// Operands are visited before the node's own step, so changes made below are in place when the
// node acts. The node stays on the stack through its own step, which makes it the innermost entry
// for the helpers that take the stack. TypeCheck has no effect here beyond the visit: the classes'
// traverse methods run typeCheckArithmetic after this returns.
template <class Node> void traverseArithmetic(Node& node, TraversalPayload& payload,
                                              NodeStack& stack)
{
    stack.push_back(&node);
    node.a->traverse(payload, stack);
    node.b->traverse(payload, stack);
    if (payload.operation == TraversalPayload::TypeCoercion)
    {
        // The slots themselves are passed, so an integer literal can give way to a floating-point
        // one; this has to happen before TypeCheck, which accepts equal types and would refuse a
        // float beside an integer literal.
        coerceIntLiteralOperandsToFloat(node.a, node.b, payload);
        coerceIntLiteralOperandsToDouble(node.a, node.b, payload);
    }
    else
        operandSlotsStep(node, {&node.a, &node.b}, payload, stack);
    stack.pop_back();
}

} // namespace

// ---- AdditionExpression, SubtractionExpression, MulExpression ----

// What the three classes do alike, by their operation; multiplication also takes a vector and a
// scalar of its lanes (vector_scalar) and emits its own code for that.
#define SORREL_ARITHMETIC_NODE(Class, Op, vector_scalar)                                           \
    ValueRef Class::exec(VMState& vmstate)                                                         \
    {                                                                                              \
        return interpretArithmetic(*a, *b, vmstate, Op());                                         \
    }                                                                                              \
    TypeRef Class::type() const                                                                    \
    {                                                                                              \
        return arithmeticResultType(*a, *b, vector_scalar, cached_type);                           \
    }                                                                                              \
    bool Class::isConstant() const                                                                 \
    {                                                                                              \
        return a->isConstant() && b->isConstant();                                                 \
    }                                                                                              \
    void Class::traverse(TraversalPayload& payload, NodeStack& stack)                              \
    {                                                                                              \
        traverseArithmetic(*this, payload, stack);                                                 \
        if (payload.operation == TraversalPayload::TypeCheck)                                      \
            typeCheckArithmetic<Op>(*this, *a, *b, type(), vector_scalar);                         \
    }                                                                                              \
    std::string Class::emitOpenCLC(EmitOpenCLCodeParams& params)                                   \
    {                                                                                              \
        return openCLArithmetic<Op>(params, *a, *b, type());                                       \
    }

// The last argument reaches both type() and the TypeCheck, so the result type and the accepted
// operand shapes follow the same rule. Giving the two different values would let a product have a
// type and still be refused, or the reverse.
SORREL_ARITHMETIC_NODE(AdditionExpression, Add, false)
SORREL_ARITHMETIC_NODE(SubtractionExpression, Sub, false)
SORREL_ARITHMETIC_NODE(MulExpression, Mul, true)
#undef SORREL_ARITHMETIC_NODE

llvm::Value* AdditionExpression::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value*)
{
    return emitArithmetic<Add>(params, *a, *b, type());
}

llvm::Value* SubtractionExpression::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value*)
{
    return emitArithmetic<Sub>(params, *a, *b, type());
}

// A vector times a scalar splats the scalar; the scalar operand is emitted first when it is the
// right one.
llvm::Value* MulExpression::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value*)
{
    const TypeRef t = type();
    if (t.isNull())
        throw BaseException("Unknown type for MulExpression code emission");
    llvm::IRBuilderBase& builder = *params.ir_builder;
    const Type* e = vectorElementType(*t);
    // A scalar result, and below it a product of two vectors, need no splat and go the way of +
    // and -. Past both returns the result is a vector and exactly one operand is expected to be a
    // scalar.
    if (e == nullptr)
        return emitArithmetic<Mul>(params, *a, *b, t);
    const TypeRef ta = a->type();
    const TypeRef tb = b->type();
    const Type* ea = vectorElementType(*ta);
    const Type* eb = vectorElementType(*tb);
    if (ea != nullptr && eb != nullptr)
        return emitArithmetic<Mul>(params, *a, *b, t);
    const unsigned lanes = static_cast<const VectorType&>(*t).num;
    // The scalar is on the left. For 2.0 times a vector of four floats, the splat is <2.0, 2.0,
    // 2.0, 2.0> and a single lane-wise multiplication follows. The lane count is taken from the
    // result type, the operand being a scalar with no count of its own.
    if (ea == nullptr)
    {
        llvm::Value* l = builder.CreateVectorSplat(lanes, a->emitLLVMCode(params, nullptr));
        llvm::Value* r = b->emitLLVMCode(params, nullptr);
        return combineLLVM<Mul>(builder, *e, l, r);
    }
    llvm::Value* r = builder.CreateVectorSplat(lanes, b->emitLLVMCode(params, nullptr));
    llvm::Value* l = a->emitLLVMCode(params, nullptr);
    return combineLLVM<Mul>(builder, *e, l, r);
}
// Division's typing, interpretation and code come with its definedness proofs; its operands
// take part in the passes as every operator's do, so that a division of structures or arrays
// becomes a call of op_div.
void DivExpression::traverse(TraversalPayload& payload, NodeStack& stack)
{
    // TypeCoercion and TypeCheck reach the operands from here but do nothing at this node, as
    // operandSlotsStep has no case for them.
    stack.push_back(this);
    a->traverse(payload, stack);
    b->traverse(payload, stack);
    operandSlotsStep(*this, {&a, &b}, payload, stack);
    stack.pop_back();
}

// ---- BinaryBitwiseExpression ----

RefPtr<Value> BinaryBitwiseExpression::exec(VMState& vmstate)
{
    const ValueRef lv = a->exec(vmstate);
    const ValueRef rv = b->exec(vmstate);
    // These are references into the values held by lv and rv, which therefore have to be named
    // locals and not temporaries.
    const IntValue& l = checkedAs<IntValue>(lv);
    const IntValue& r = checkedAs<IntValue>(rv);
    const TypeRef ta = a->type();
    const TypeRef tb = b->type();
    const Int* t = intTypeOf(ta.getPointer());
    // The left operand's type sets the width and signedness of the whole operation, so nothing can
    // be computed without it. The right operand's type matters for reading a shift amount alone.
    if (t == nullptr)
        throw BaseException("Type error.");
    const uint64_t x = static_cast<uint64_t>(l.value);
    uint64_t v;
    switch (op)
    {
    case BITWISE_AND:
        v = x & static_cast<uint64_t>(r.value);
        break;
    case BITWISE_OR:
        v = x | static_cast<uint64_t>(r.value);
        break;
    case BITWISE_XOR:
        v = x ^ static_cast<uint64_t>(r.value);
        break;
    case LEFT_SHIFT:
    case RIGHT_SHIFT:
    {
        // The amount as the number its type holds: a huge unsigned amount is no negative one.
        const int64_t amount =
            tb.nonNull() ? BuiltInSupport::indexValue(r, *tb) : static_cast<int64_t>(r.value);
        const bool left = op == LEFT_SHIFT;
        if (amount < 0)
            throw BaseException(left ? "left shift by negative value."
                                     : "right shift by negative value.");
        // A 32-bit value takes amounts 0 to 31, and 32 throws here, while emitLLVMCode masks the
        // amount. Together with the test for negative amounts this also keeps the C++ shifts below
        // defined, whose operands are 64 bits wide.
        if (amount >= t->num_bits)
            throw BaseException(left ? "left shift by value >= bit width"
                                     : "right shift by value >= bit width");
        // The value is cut to its width before the shift because a right shift would otherwise
        // bring down bits from above the width. An unsigned 32-bit value stored as -1 becomes
        // 4294967295, and shifted right by 28 it gives 15; shifting the 64 stored bits would leave
        // all 32 result bits set.
        const int64_t at_width = BuiltInSupport::valueAtWidth(l.value, *t);
        if (left)
            v = static_cast<uint64_t>(at_width) << amount;
        else if (t->is_signed)
            v = static_cast<uint64_t>(at_width >> amount);
        else
            v = static_cast<uint64_t>(at_width) >> amount;
        break;
    }
    default:
        throw BaseException("Internal error in BinaryBitwiseExpression::exec()");
    }
    // The final cut matters most for the left shift: in signed 16 bits, 1 shifted left by 15 gives
    // 32768, which is wrapped to -32768.
    return new IntValue(BuiltInSupport::valueAtWidth(static_cast<int64_t>(v), *t), l.is_signed);
}

TypeRef BinaryBitwiseExpression::type() const
{
    // The left operand speaks for both, which holds because TypeCheck demands that the two types
    // be the same, for shifts as well.
    return a->type();
}

bool BinaryBitwiseExpression::isConstant() const
{
    return a->isConstant() && b->isConstant();
}

void BinaryBitwiseExpression::traverse(TraversalPayload& payload, NodeStack& stack)
{
    stack.push_back(this);
    a->traverse(payload, stack);
    b->traverse(payload, stack);
    if (payload.operation == TraversalPayload::TypeCheck)
    {
        const auto [ta, tb] = knownOperandTypes(*this, *a, *b);
        // A Generic type passes since its concrete type is not settled yet; vectors are refused,
        // as their code is neither Int nor Generic. The amount of a shift must have the very type
        // of the shifted value.
        if ((ta->type_code != TypeCode::Int && ta->type_code != TypeCode::Generic) ||
            !sameType(*ta, *tb))
            throw BaseException("BinaryBitwiseExpression: Binary operator '" +
                                std::string(operatorText(op)) + "' not defined for types '" +
                                ta->toString() + "' and '" + tb->toString() + "'" +
                                errorContext(*this));
    }
    else
        operandSlotsStep(*this, {&a, &b}, payload, stack);
    stack.pop_back();
}

// Shift amounts are taken modulo the width, as OpenCL C takes them: no amount gives a poison
// value that a later condition could read.
llvm::Value* BinaryBitwiseExpression::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value*)
{
    const TypeRef t = type();
    const Int* it = intTypeOf(t.getPointer());
    if (it == nullptr)
        throw BaseException("Unknown type for BinaryBitwiseExpression code emission");
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Value* l = a->emitLLVMCode(params, nullptr);
    llvm::Value* r = b->emitLLVMCode(params, nullptr);
    // A lambda, so that the extra And instruction is created for shifts and not for the other
    // operators. Masking with num_bits - 1 equals taking the amount modulo the width when the
    // width is a power of two: at 32 bits, 33 & 31 is 1. The constant is built in the amount's own
    // LLVM type, as CreateAnd needs equal types.
    auto masked = [&]()
    { return builder.CreateAnd(r, llvm::ConstantInt::get(r->getType(), uint64_t(it->num_bits - 1))); };
    switch (op)
    {
    case BITWISE_AND:
        return builder.CreateAnd(l, r);
    case BITWISE_OR:
        return builder.CreateOr(l, r);
    case BITWISE_XOR:
        return builder.CreateXor(l, r);
    case LEFT_SHIFT:
        return builder.CreateShl(l, masked());
    case RIGHT_SHIFT:
        return it->is_signed ? builder.CreateAShr(l, masked()) : builder.CreateLShr(l, masked());
    default:
        throw BaseException("Internal error in BinaryBitwiseExpression code emission");
    }
}

std::string BinaryBitwiseExpression::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    const TypeRef t = type();
    const std::string l = a->emitOpenCLC(params);
    std::string r = b->emitOpenCLC(params);
    // C shifts a 16-bit operand after promoting it to int, by the amount modulo 32.
    const Int* it = intTypeOf(t.getPointer());
    // An amount of 17 has to act as 17 & 15 = 1 to agree with the mask in emitLLVMCode; plain C
    // would shift the promoted int by 17. For other widths the language's own modulo already gives
    // that result.
    if ((op == LEFT_SHIFT || op == RIGHT_SHIFT) && it != nullptr && it->num_bits == 16)
        r = "(" + r + " & 15)";
    return openCLAtWidth(t, "(" + l + " " + operatorText(op) + " " + r + ")");
}

// ---- BinaryBooleanExpr ----

RefPtr<Value> BinaryBooleanExpr::exec(VMState& vmstate)
{
    // Both operands run before either is looked at, as in the emitted LLVM code, so an exception
    // from the right one surfaces even when the left one settles the result.
    const ValueRef l = a->exec(vmstate);
    const ValueRef r = b->exec(vmstate);
    // An operator that is neither AND nor OR gives an empty reference here, not an exception;
    // emitLLVMCode throws for the same case.
    if (op != AND && op != OR)
        return ValueRef();
    const bool x = checkedAs<BoolValue>(l).value;
    // The left value settles the result when it is false for AND or true for OR, and then the
    // result equals that value. In the other cases the result is simply the right value: true AND
    // y is y, false OR y is y.
    if (op == AND ? !x : x)
        return new BoolValue(x);
    return new BoolValue(checkedAs<BoolValue>(r).value);
}

TypeRef BinaryBooleanExpr::type() const
{
    return a->type();
}

bool BinaryBooleanExpr::isConstant() const
{
    return a->isConstant() && b->isConstant();
}

void BinaryBooleanExpr::traverse(TraversalPayload& payload, NodeStack& stack)
{
    stack.push_back(this);
    a->traverse(payload, stack);
    b->traverse(payload, stack);
    if (payload.operation == TraversalPayload::TypeCheck)
    {
        const auto [ta, tb] = knownOperandTypes(*this, *a, *b);
        // The operands are tested one after the other to tell in the message which one is wrong.
        // Since both must be Bool, type() can answer with the left operand's type.
        if (ta->type_code != TypeCode::Bool)
            throw BaseException("First child does not have boolean type." + errorContext(*this));
        if (tb->type_code != TypeCode::Bool)
            throw BaseException("Second child does not have boolean type." + errorContext(*this));
    }
    else
        operandSlotsStep(*this, {&a, &b}, payload, stack);
    stack.pop_back();
}

// Both operands are evaluated: no branch.
llvm::Value* BinaryBooleanExpr::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value*)
{
    if (op != AND && op != OR)
        throw BaseException("Internal error in BinaryBooleanExpr code emission");
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Value* l = a->emitLLVMCode(params, nullptr);
    llvm::Value* r = b->emitLLVMCode(params, nullptr);
    return op == AND ? builder.CreateAnd(l, r) : builder.CreateOr(l, r);
}

std::string BinaryBooleanExpr::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    const std::string l = a->emitOpenCLC(params);
    const std::string r = b->emitOpenCLC(params);
    return "(" + l + (op == OR ? " || " : " && ") + r + ")";
}

// ---- UnaryMinusExpression ----

RefPtr<Value> UnaryMinusExpression::exec(VMState& vmstate)
{
    const ValueRef v = expr->exec(vmstate);
    const TypeRef t = type();
    // Subtracting from zero in unsigned arithmetic avoids the undefined overflow of negating the
    // smallest int64_t. At the type's width the smallest value maps to itself: in 32 bits,
    // -2147483648 becomes 2147483648 and is cut back to -2147483648.
    auto negateInt = [](const ValueRef& x, const Type& int_type) -> ValueRef
    {
        const IntValue& i = checkedAs<IntValue>(x);
        return new IntValue(
            BuiltInSupport::valueAtWidth(
                static_cast<int64_t>(uint64_t(0) - static_cast<uint64_t>(i.value)),
                static_cast<const Int&>(int_type)),
            i.is_signed);
    };
    if (t.nonNull())
        switch (t->type_code)
        {
        // Written as a negation and not as 0 - x, which would turn 0.0 into 0.0; negation gives
        // -0.0, as the CreateFNeg in emitLLVMCode does.
        case TypeCode::Float:
            return new FloatValue(-checkedAs<FloatValue>(v).value);
        case TypeCode::Double:
            return new DoubleValue(-checkedAs<DoubleValue>(v).value);
        case TypeCode::Int:
            return negateInt(v, *t);
        case TypeCode::Vector:
        {
            const Type& e = *vectorElementType(*t);
            if (e.type_code != TypeCode::Float && e.type_code != TypeCode::Int)
                break;
            std::vector<ValueRef> lanes;
            for (const ValueRef& x : checkedAs<VectorValue>(v).elements)
                lanes.push_back(e.type_code == TypeCode::Float
                                    ? ValueRef(new FloatValue(-checkedAs<FloatValue>(x).value))
                                    : negateInt(x, e));
            return new VectorValue(lanes);
        }
        default:
            break;
        }
    throw BaseException("UnaryMinusExpression type invalid!");
}

TypeRef UnaryMinusExpression::type() const
{
    return expr->type();
}

bool UnaryMinusExpression::isConstant() const
{
    return expr->isConstant();
}

void UnaryMinusExpression::traverse(TraversalPayload& payload, NodeStack& stack)
{
    stack.push_back(this);
    expr->traverse(payload, stack);
    if (payload.operation == TraversalPayload::TypeCheck)
    {
        const TypeRef t = type();
        if (t.isNull())
            throw BaseException("Unknown operand type." + errorContext(*this));
        const Type* e = vectorElementType(*t);
        const bool accepted =
            t->type_code == TypeCode::Generic || isRealCode(t->type_code) ||
            (e != nullptr && isNumberCode(e->type_code));
        // A signed scalar integer also comes in here, since accepted does not cover it, but it
        // matches neither throw and so passes. The first throw is for unsigned scalar integers,
        // the second for types that are no numbers, such as Bool.
        if (!accepted)
        {
            if (t->type_code == TypeCode::Int && !static_cast<const Int&>(*t).is_signed)
                throw BaseException("Unary minus not defined for unsigned type '" + t->toString() +
                                    "'.");
            if (t->type_code != TypeCode::Int)
                throw BaseException("Type '" + t->toString() +
                                    "' does not define unary operator '-'.");
        }
    }
    else
        operandSlotsStep(*this, {&expr}, payload, stack);
    stack.pop_back();
}

// Floating-point negation flips the sign bit (fneg), as interpreted, also of a NaN.
llvm::Value* UnaryMinusExpression::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value*)
{
    const TypeRef t = type();
    if (t.isNull())
        throw BaseException("UnaryMinusExpression type invalid!");
    const Type* e = vectorElementType(*t);
    // The checks and the choice of instruction go by the lane type, so scalars and vectors share
    // them; a scalar counts as its own single lane.
    const Type& lane = e != nullptr ? *e : *t;
    if (!isNumberCode(lane.type_code))
        throw BaseException("UnaryMinusExpression type invalid!");
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Value* v = expr->emitLLVMCode(params, nullptr);
    if (isRealCode(lane.type_code))
        return builder.CreateFNeg(v);
    if (e == nullptr)
        return builder.CreateNeg(v);
    // An integer vector is negated by multiplying with a splat of -1: modulo the width this equals
    // negation, so a lane of 5 gives -5 and the smallest value stays itself. uint64_t(-1) has all
    // bits set, which at the lane's width is again -1.
    llvm::Type* lane_type = LLVMUtils::requireLLVMType(lane, *params.module);
    return builder.CreateMul(
        v, builder.CreateVectorSplat(static_cast<const VectorType&>(*t).num,
                                     llvm::ConstantInt::get(lane_type, uint64_t(-1), true)));
}

std::string UnaryMinusExpression::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    const std::string operand = expr->emitOpenCLC(params);
    const TypeRef t = type();
    const Int* it = intTypeOf(t.getPointer());
    // In C the operand is promoted to int first, so negating -32768 gives 32768; the cast turns it
    // back into -32768. The parentheses around the minus are what openCLAtWidth expects of its
    // text.
    if (it != nullptr && it->num_bits == 16)
        return openCLAtWidth(t, "( - " + operand + ")");
    // The spaces around the minus matter when negations nest: the text becomes " -  - x", whereas
    // without them C would read the two signs as a decrement.
    return " - " + operand;
}

// ---- LogicalNegationExpr ----

RefPtr<Value> LogicalNegationExpr::exec(VMState& vmstate)
{
    const ValueRef v = expr->exec(vmstate);
    return new BoolValue(!checkedAs<BoolValue>(v).value);
}

TypeRef LogicalNegationExpr::type() const
{
    return expr->type();
}

bool LogicalNegationExpr::isConstant() const
{
    return expr->isConstant();
}

void LogicalNegationExpr::traverse(TraversalPayload& payload, NodeStack& stack)
{
    stack.push_back(this);
    expr->traverse(payload, stack);
    // In the other passes the false given to operandSlotsStep leaves out the removal of empty let
    // blocks for this node's operand.
    if (payload.operation == TraversalPayload::TypeCheck)
    {
        const TypeRef t = type();
        if (t.isNull())
            throw BaseException("Unknown operand type." + errorContext(*this));
        if (t->type_code != TypeCode::Bool)
            throw BaseException("Type '" + t->toString() +
                                "' does not define logical negation operator '!'." +
                                errorContext(*this));
    }
    else
        operandSlotsStep(*this, {&expr}, payload, stack, false);
    stack.pop_back();
}

llvm::Value* LogicalNegationExpr::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value*)
{
    const TypeRef t = type();
    // CreateNot inverts each bit, which equals logical negation for a one-bit value but not for a
    // wider integer, where 1 would become another non-zero number. Any type but Bool is therefore
    // refused before the operand is emitted.
    if (t.isNull() || t->type_code != TypeCode::Bool)
        throw BaseException("LogicalNegationExpr type invalid!");
    return params.ir_builder->CreateNot(expr->emitLLVMCode(params, nullptr));
}

std::string LogicalNegationExpr::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    // No parentheses are added: ! binds tighter than the binary operators, and BinaryBooleanExpr
    // and ComparisonExpression enclose their own text, so a negated comparison comes out as
    // !(x<y).
    return "!" + expr->emitOpenCLC(params);
}

// ---- ComparisonExpression ----

RefPtr<Value> ComparisonExpression::exec(VMState& vmstate)
{
    const ValueRef l = a->exec(vmstate);
    const ValueRef r = b->exec(vmstate);
    const TypeRef t = a->type();
    const int32_t kind = token->kind;
    // Generic over the operand type, so one switch serves floats, doubles, both signednesses and
    // bools; what < means is decided by the type the caller passes. A token kind that is no
    // comparison gives an empty reference, while emitLLVMCode throws for it.
    auto compare = [kind](auto x, auto y) -> ValueRef
    {
        switch (kind)
        {
        case LEFT_ANGLE_BRACKET_Token::KIND:
            return new BoolValue(x < y);
        case RIGHT_ANGLE_BRACKET_Token::KIND:
            return new BoolValue(x > y);
        case LESS_EQUAL_Token::KIND:
            return new BoolValue(x <= y);
        case GREATER_EQUAL_Token::KIND:
            return new BoolValue(x >= y);
        case DOUBLE_EQUALS_Token::KIND:
            return new BoolValue(x == y);
        case NOT_EQUALS_Token::KIND:
            return new BoolValue(x != y);
        default:
            return ValueRef();
        }
    };
    // The left operand's type decides for both, as TypeCheck has required them to be the same. An
    // unset type is mapped to -1 so that it ends in the default's exception instead of being
    // dereferenced.
    switch (t.isNull() ? -1 : t->type_code)
    {
    case TypeCode::Float:
    {
        // C++ comparisons with a NaN are false except for !=, which is the behaviour the
        // predicates in emitLLVMCode are chosen to match.
        const float x = checkedAs<FloatValue>(l).value;
        return compare(x, checkedAs<FloatValue>(r).value);
    }
    case TypeCode::Double:
    {
        const double x = checkedAs<DoubleValue>(l).value;
        return compare(x, checkedAs<DoubleValue>(r).value);
    }
    case TypeCode::Int:
    {
        const Int& it = static_cast<const Int&>(*t);
        // Both sides are cut to the width first, so two stored numbers that differ above the width
        // compare as equal.
        const int64_t x = BuiltInSupport::valueAtWidth(checkedAs<IntValue>(l).value, it);
        const int64_t y = BuiltInSupport::valueAtWidth(checkedAs<IntValue>(r).value, it);
        if (it.is_signed)
            return compare(x, y);
        // The cast matters for 64-bit unsigned values from 2^63 upwards: they are held as negative
        // int64_t numbers and would otherwise come out smaller than 0.
        return compare(static_cast<uint64_t>(x), static_cast<uint64_t>(y));
    }
    case TypeCode::Bool:
    {
        const bool x = checkedAs<BoolValue>(l).value;
        return compare(int(x), int(checkedAs<BoolValue>(r).value));
    }
    default:
        throw BaseException("ComparisonExpression type invalid!");
    }
}

TypeRef ComparisonExpression::type() const
{
    // The result is Bool whatever the operands are, unlike the other operators of two operands
    // here, whose types come from their operands. Each call makes a new object, so compare types
    // with sameType and not by address.
    return new Bool();
}

bool ComparisonExpression::isConstant() const
{
    return a->isConstant() && b->isConstant();
}

void ComparisonExpression::traverse(TraversalPayload& payload, NodeStack& stack)
{
    stack.push_back(this);
    a->traverse(payload, stack);
    b->traverse(payload, stack);
    switch (payload.operation)
    {
    case TraversalPayload::TypeCoercion:
    {
        coerceIntLiteralOperandsToFloat(a, b, payload);
        coerceIntLiteralOperandsToDouble(a, b, payload);
        // A 32-bit literal beside a 64-bit integer is read as 64 bits.
        const TypeRef ta = a->type();
        // The types are read after the two coercions above, since those may have replaced a or b;
        // types taken earlier could describe nodes that are no longer in the slots.
        const TypeRef tb = b->type();
        const Int* ia = intTypeOf(ta.getPointer());
        const Int* ib = intTypeOf(tb.getPointer());
        if (ia != nullptr && ib != nullptr)
        {
            // Puts a 64-bit literal of the same value, signedness and source position in the slot.
            // The cast is unchecked, so the callers below test node_type first. Setting
            // tree_changed reports that the tree was altered.
            auto widen = [&](ASTNodeRef& slot)
            {
                const IntLiteral& literal = static_cast<const IntLiteral&>(*slot);
                const SourceLocation at = literal.location;
                slot = new IntLiteral(literal.value, 64, literal.is_signed, at);
                payload.tree_changed = true;
            };
            // For a 64-bit x, x < 5 has its 5 rebuilt with 64 bits, so that TypeCheck can find
            // equal types. Just a literal is widened: a 32-bit variable beside a 64-bit one is
            // left alone, and so is a pair of equal widths.
            if (ia->num_bits == 64 && ib->num_bits == 32 && b->node_type == NodeType::IntLiteral)
                widen(b);
            else if (ib->num_bits == 64 && ia->num_bits == 32 &&
                     a->node_type == NodeType::IntLiteral)
                widen(a);
        }
        break;
    }
    case TraversalPayload::TypeCheck:
    {
        const TypeRef ta = a->type();
        const TypeRef tb = b->type();
        if (ta.isNull() || tb.isNull())
            throw BaseException("Unknown type");
        const int32_t c = ta->type_code;
        // Vectors and other aggregates end in the second exception even when both sides have the
        // same type. A Generic type may pass, to be settled later.
        if (c == TypeCode::Generic || isNumberCode(c) || c == TypeCode::Bool)
        {
            if (!sameType(*ta, *tb))
                throw BaseException(
                    "Comparison operand types must be the same.  Left operand type: " +
                    ta->toString() + ", right operand type: " + tb->toString() + "." +
                    errorContext(*this));
        }
        else
            throw BaseException("Type '" + ta->toString() + "' does not define comparison operators." +
                                errorContext(*this));
        break;
    }
    default:
        operandSlotsStep(*this, {&a, &b}, payload, stack);
        break;
    }
    stack.pop_back();
}

// Floats compare ordered, save != (true for a NaN, as interpreted); integers by their
// signedness; bools as 0 and 1, false before true.
llvm::Value* ComparisonExpression::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value*)
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Value* l = a->emitLLVMCode(params, nullptr);
    llvm::Value* r = b->emitLLVMCode(params, nullptr);
    const TypeRef t = a->type();
    typedef llvm::CmpInst P;
    struct Predicates
    {
        // One predicate for each reading of the operands: floating-point, signed and unsigned. The
        // kind of token selects the row and the operand type the column. Equality and inequality
        // repeat the integer predicate, as they do not depend on signedness.
        P::Predicate real, sint, uint;
    };
    Predicates p;
    switch (token->kind)
    {
    case LEFT_ANGLE_BRACKET_Token::KIND:
        p = {P::FCMP_OLT, P::ICMP_SLT, P::ICMP_ULT};
        break;
    case RIGHT_ANGLE_BRACKET_Token::KIND:
        p = {P::FCMP_OGT, P::ICMP_SGT, P::ICMP_UGT};
        break;
    case LESS_EQUAL_Token::KIND:
        p = {P::FCMP_OLE, P::ICMP_SLE, P::ICMP_ULE};
        break;
    case GREATER_EQUAL_Token::KIND:
        p = {P::FCMP_OGE, P::ICMP_SGE, P::ICMP_UGE};
        break;
    case DOUBLE_EQUALS_Token::KIND:
        p = {P::FCMP_OEQ, P::ICMP_EQ, P::ICMP_EQ};
        break;
    case NOT_EQUALS_Token::KIND:
        p = {P::FCMP_UNE, P::ICMP_NE, P::ICMP_NE};
        break;
    default:
        throw BaseException("Unsupported token type for comparison.");
    }
    switch (t.isNull() ? -1 : t->type_code)
    {
    case TypeCode::Float:
    case TypeCode::Double:
        return builder.CreateFCmp(p.real, l, r);
    case TypeCode::Int:
        // The choice shows for values with the top bit set: 32 set bits are -1 when read as signed
        // and less than 1, but 4294967295 when read as unsigned and greater than 1.
        return builder.CreateICmp(isUnsigned(*t) ? p.uint : p.sint, l, r);
    case TypeCode::Bool:
        // The unsigned predicate is needed for the order of bools: a one-bit true read as signed
        // is -1 and would sort before false.
        return builder.CreateICmp(p.uint, l, r);
    default:
        throw BaseException("ComparisonExpression type invalid");
    }
}

std::string ComparisonExpression::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    const std::string l = a->emitOpenCLC(params);
    const std::string r = b->emitOpenCLC(params);
    // The operands need no cast here: 16-bit results of the arithmetic, bit and minus nodes arrive
    // already cut to their type by openCLAtWidth, so C's promotion to int leaves the values to be
    // compared unchanged.
    return "(" + l + operatorText(token->kind) + r + ")";
}

} // namespace Sorrel
