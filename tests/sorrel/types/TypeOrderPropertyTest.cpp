// Properties over generated types nested up to depth 4: the order is a strict weak order, a
// type is the same type as its rebuilt copy, the signature order agrees with the type order, and
// matching a type against itself, or a pattern against its instantiation, succeeds with the
// bindings the instantiation used.
#include "sorrel/types/FunctionSignature.h"
#include "tests/sorrel/TypeBuilders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace Sorrel;
using namespace TypeBuilders;

namespace
{

constexpr int kNumTypes = 600;
constexpr int kMaxDepth = 4;

// Concrete types the generic parameters 0, 1 and 2 stand for in instantiations.
std::vector<TypeRef> substitutes()
{
    return {intT(64), varrayT(floatT()), tupleT({stringT(), boolT()})};
}

// Builds a type from the generator's state. With substitute set, generic parameter i is built
// as substitutes()[i] instead, so that the same state gives a pattern and its instance.
class TypeGenerator
{
public:
    TypeGenerator(uint32_t seed, bool substitute) : rng(seed), substitute_generics(substitute) {}

    TypeRef make(int depth)
    {
        // Fewer composites deeper down, none at the last level.
        const int kinds = depth >= kMaxDepth ? 10 : 22;
        switch (pick(kinds))
        {
        case 0:
            return floatT();
        case 1:
            return doubleT();
        case 2:
        {
            static const int bits[] = {16, 32, 64};
            return intT(bits[pick(3)], pick(2) == 0);
        }
        case 3:
            return boolT();
        case 4:
            return stringT();
        case 5:
            return charT();
        case 6:
            return opaqueT();
        case 7:
        case 8:
        {
            const int index = pick(3);
            // A name that may differ from the index's usual one: names decide nothing. Picked
            // also when substituting, so that both builds draw the same numbers.
            static const char* names[] = {"T", "U", "V"};
            const char* name = names[pick(3)];
            if (substitute_generics)
                return substitutes()[index];
            return generic(name, index);
        }
        case 9:
            return forwardT(structName());
        case 10:
        case 11:
            return arrayT(make(depth + 1), static_cast<uint64_t>(pick(4)));
        case 12:
            return varrayT(make(depth + 1));
        case 13:
        {
            static TypeRef (*const lanes[])() = {floatT, doubleT, boolT};
            return vectorT(lanes[pick(3)](), static_cast<uint32_t>(1 + pick(5)));
        }
        case 14:
        case 15:
            return tupleT(list(1 + pick(3), depth));
        case 16:
        case 17:
        {
            std::vector<TypeRef> args = list(pick(3), depth);
            return functionT(args, make(depth + 1));
        }
        case 18:
        case 19:
        {
            const std::string name = structName();
            std::vector<TypeRef> components = list(pick(3), depth);
            std::vector<std::string> names;
            for (size_t i = 0; i < components.size(); ++i)
                names.push_back("f" + std::to_string(i));
            return structT(name, components, names);
        }
        case 20:
            return mapT(make(depth + 1), make(depth + 1));
        default:
            return sumT(list(2 + pick(2), depth));
        }
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    std::string structName()
    {
        static const char* names[] = {"A", "AB", "B", "Ba"};
        return names[pick(4)];
    }

    std::vector<TypeRef> list(int n, int depth)
    {
        std::vector<TypeRef> types;
        for (int i = 0; i < n; ++i)
            types.push_back(make(depth + 1));
        return types;
    }

    std::mt19937 rng;
    bool substitute_generics;
};

TypeRef generate(uint32_t seed, bool substitute = false)
{
    return TypeGenerator(seed, substitute).make(1);
}

int depthOf(const Type& t)
{
    auto deepest = [](const std::vector<TypeRef>& types)
    {
        int d = 0;
        for (const TypeRef& x : types)
            d = std::max(d, depthOf(*x));
        return d;
    };
    switch (t.type_code)
    {
    case TypeCode::Map:
        return 1 + std::max(depthOf(*static_cast<const Map&>(t).key_type),
                            depthOf(*static_cast<const Map&>(t).value_type));
    case TypeCode::Array:
        return 1 + depthOf(*static_cast<const ArrayType&>(t).elem_type);
    case TypeCode::VArray:
        return 1 + depthOf(*static_cast<const VArrayType&>(t).elem_type);
    case TypeCode::Vector:
        return 1 + depthOf(*static_cast<const VectorType&>(t).elem_type);
    case TypeCode::Tuple:
        return 1 + deepest(static_cast<const TupleType&>(t).component_types);
    case TypeCode::Sum:
        return 1 + deepest(static_cast<const SumType&>(t).types);
    case TypeCode::Function:
    {
        const Function& f = static_cast<const Function&>(t);
        return 1 + std::max(deepest(f.arg_types), depthOf(*f.return_type));
    }
    case TypeCode::Structure:
        if (const auto* s = dynamic_cast<const StructureType*>(&t))
            return 1 + deepest(s->component_types);
        return 1;
    default:
        return 1;
    }
}

// Whether the type is or holds a map or a sum type, which match nothing (a map's matching
// throws).
bool holdsMapOrSum(const Type& t)
{
    auto any = [](const std::vector<TypeRef>& types)
    {
        for (const TypeRef& x : types)
            if (holdsMapOrSum(*x))
                return true;
        return false;
    };
    switch (t.type_code)
    {
    case TypeCode::Map:
    case TypeCode::Sum:
        return true;
    case TypeCode::Array:
        return holdsMapOrSum(*static_cast<const ArrayType&>(t).elem_type);
    case TypeCode::VArray:
        return holdsMapOrSum(*static_cast<const VArrayType&>(t).elem_type);
    case TypeCode::Tuple:
        return any(static_cast<const TupleType&>(t).component_types);
    case TypeCode::Function:
        return any(static_cast<const Function&>(t).arg_types) ||
               holdsMapOrSum(*static_cast<const Function&>(t).return_type);
    case TypeCode::Structure:
        if (const auto* s = dynamic_cast<const StructureType*>(&t))
            return any(s->component_types);
        return false;
    default:
        return false;
    }
}

class TypeOrderProperties : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < kNumTypes; ++i)
            types.push_back(generate(static_cast<uint32_t>(i)));
    }

    std::vector<TypeRef> types;
};

TEST_F(TypeOrderProperties, GeneratedTypesReachDepthFour)
{
    int deepest = 0;
    std::set<int32_t> codes;
    for (const TypeRef& t : types)
    {
        deepest = std::max(deepest, depthOf(*t));
        codes.insert(t->type_code);
    }
    EXPECT_EQ(deepest, kMaxDepth);
    EXPECT_EQ(codes.size(), 16u); // every type code but the unused 15
}

// A strict weak order is one that ranks: sort, give equal neighbours one rank, and every pair
// must then compare as its ranks do. This checks irreflexivity, asymmetry, transitivity and the
// transitivity of sameness over all pairs at once.
TEST_F(TypeOrderProperties, LessThanIsAStrictWeakOrder)
{
    std::vector<int> order(types.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return types[a]->lessThan(*types[b]); });
    std::vector<int> rank(types.size());
    int r = 0;
    for (size_t k = 0; k < order.size(); ++k)
    {
        if (k > 0 && types[order[k - 1]]->lessThan(*types[order[k]]))
            ++r;
        rank[order[k]] = r;
    }
    EXPECT_GT(r, kNumTypes / 3); // the generator makes many distinct types
    int failures = 0;
    for (size_t i = 0; i < types.size() && failures < 10; ++i)
        for (size_t j = 0; j < types.size() && failures < 10; ++j)
            if (types[i]->lessThan(*types[j]) != (rank[i] < rank[j]))
            {
                ++failures;
                ADD_FAILURE() << types[i]->toString() << " against " << types[j]->toString();
            }
}

TEST_F(TypeOrderProperties, RebuiltCopiesAreTheSameType)
{
    for (int i = 0; i < kNumTypes; ++i)
    {
        const TypeRef copy = generate(static_cast<uint32_t>(i));
        ASSERT_NE(copy.getPointer(), types[i].getPointer());
        EXPECT_TRUE(sameType(*copy, *types[i])) << types[i]->toString();
        EXPECT_EQ(copy->toString(), types[i]->toString());
    }
}

TEST_F(TypeOrderProperties, SignatureOrderAgreesWithTypeOrder)
{
    const TypeRef fixed = floatT();
    for (size_t i = 0; i < types.size(); ++i)
        for (size_t j = i; j < types.size(); j += 7)
        {
            const TypeRef& a = types[i];
            const TypeRef& b = types[j];
            const bool less = a->lessThan(*b);
            EXPECT_EQ(FunctionSignature("f", {a}) < FunctionSignature("f", {b}), less);
            EXPECT_EQ(FunctionSignature("f", {b}) < FunctionSignature("f", {a}), b->lessThan(*a));
            // The first position that differs decides; equal first types pass to the second.
            EXPECT_EQ(FunctionSignature("f", {a, fixed}) < FunctionSignature("f", {b, fixed}),
                      less);
            EXPECT_EQ(FunctionSignature("f", {fixed, a}) < FunctionSignature("f", {fixed, b}),
                      less);
            // The name and the parameter count decide before the types.
            EXPECT_TRUE(FunctionSignature("e", {b}) < FunctionSignature("f", {a}));
            EXPECT_TRUE(FunctionSignature("f", {b}) < FunctionSignature("f", {a, fixed}));
        }
}

TEST_F(TypeOrderProperties, GenericFreeTypesMatchThemselves)
{
    int checked = 0;
    for (int i = 0; i < kNumTypes; ++i)
    {
        const TypeRef concrete = generate(static_cast<uint32_t>(i), /*substitute=*/true);
        if (holdsMapOrSum(*concrete))
            continue;
        ++checked;
        std::vector<TypeRef> bindings;
        EXPECT_TRUE(concrete->matchTypes(generate(static_cast<uint32_t>(i), true), bindings))
            << concrete->toString();
        EXPECT_TRUE(bindings.empty());
    }
    EXPECT_GT(checked, kNumTypes / 3);
}

// A pattern matches the type made by putting substitutes()[i] in place of parameter i, and
// binds each parameter it holds to its substitute.
TEST_F(TypeOrderProperties, PatternsMatchTheirInstances)
{
    const std::vector<TypeRef> subs = substitutes();
    int checked = 0;
    for (int i = 0; i < kNumTypes; ++i)
    {
        const TypeRef& pattern = types[i];
        if (holdsMapOrSum(*pattern))
            continue;
        const TypeRef instance = generate(static_cast<uint32_t>(i), /*substitute=*/true);
        std::vector<TypeRef> bindings;
        ASSERT_TRUE(pattern->matchTypes(instance, bindings))
            << pattern->toString() << " against " << instance->toString();
        for (size_t k = 0; k < bindings.size(); ++k)
            if (bindings[k].nonNull())
            {
                EXPECT_TRUE(sameType(*bindings[k], *subs[k])) << pattern->toString();
                ++checked;
            }
    }
    EXPECT_GT(checked, 50);
}

} // namespace
