#include "sorrel/nodes/ArithmeticOperands.h"

#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/nodes/DoubleLiteral.h"
#include "sorrel/nodes/FloatLiteral.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/types/ScalarTypes.h"

namespace Sorrel
{

namespace
{

bool mixesIntAnd(const ASTNode& a, const ASTNode& b, int32_t real_code)
{
    const TypeRef ta = a.type();
    const TypeRef tb = b.type();
    if (ta.isNull() || tb.isNull())
        return false;
    return (ta->type_code == TypeCode::Int && tb->type_code == real_code) ||
           (ta->type_code == real_code && tb->type_code == TypeCode::Int);
}

template <class Literal, class Exactness>
void coercePair(ASTNodeRef& a, ASTNodeRef& b, TraversalPayload& payload, int32_t real_code,
                Exactness exactness)
{
    const TypeRef ta = a->type();
    const TypeRef tb = b->type();
    auto coerce = [&](ASTNodeRef& literal_slot, const TypeRef& other)
    {
        if (other.isNull() || other->type_code != real_code ||
            literal_slot->node_type != NodeType::IntLiteral)
            return;
        const IntLiteral& literal = static_cast<const IntLiteral&>(*literal_slot);
        const auto exact = exactness(literal.value);
        if (!exact.first)
            return;
        const SourceLocation at = literal.location;
        literal_slot = new Literal(exact.second, at);
        payload.tree_changed = true;
    };
    coerce(b, ta);
    coerce(a, tb);
}

} // namespace

bool mixesIntAndFloat(const ASTNode& a, const ASTNode& b)
{
    return mixesIntAnd(a, b, TypeCode::Float);
}

bool mixesIntAndDouble(const ASTNode& a, const ASTNode& b)
{
    return mixesIntAnd(a, b, TypeCode::Double);
}

void coerceIntLiteralOperandsToFloat(ASTNodeRef& a, ASTNodeRef& b, TraversalPayload& payload)
{
    coercePair<FloatLiteral>(a, b, payload, TypeCode::Float, isIntExactlyRepresentableAsFloat);
}

void coerceIntLiteralOperandsToDouble(ASTNodeRef& a, ASTNodeRef& b, TraversalPayload& payload)
{
    coercePair<DoubleLiteral>(a, b, payload, TypeCode::Double, isIntExactlyRepresentableAsDouble);
}

TypeRef arithmeticResultType(const ASTNode& a, const ASTNode& b, bool vector_scalar,
                             TypeRef& cache)
{
    if (cache.nonNull())
        return cache;
    const TypeRef ta = a.type();
    const TypeRef tb = b.type();
    // A type kept while an operand was unknown would stay wrong once it is known.
    if (ta.isNull() || tb.isNull())
        return TypeRef();
    if (vector_scalar && ta->type_code == TypeCode::Vector)
        cache = ta;
    else if (vector_scalar && tb->type_code == TypeCode::Vector)
        cache = tb;
    else if (mixesIntAndFloat(a, b))
        cache = new Float();
    else if (mixesIntAndDouble(a, b))
        cache = new Double();
    else
        cache = ta;
    return cache;
}

} // namespace Sorrel
