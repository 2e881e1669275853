/*
 * Checks function signatures as text, as mangled names and as ordered keys. The first table builds
 * signatures and compares both spellings, and the identifier test exercises the byte replacement
 * by itself on harder input. The order test takes pairs in both directions, then uses signatures
 * as map keys, where two that order neither way share one entry.
 */
#include "sorrel/types/FunctionSignature.h"

#include "sorrel/base/Identifiers.h"
#include "tests/sorrel/TypeBuilders.h"

#include <gtest/gtest.h>

#include <map>

using namespace Sorrel;
using namespace TypeBuilders;

namespace
{

TEST(FunctionSignature, Texts)
{
    struct Case
    {
        FunctionSignature sig;
        std::string text;
        std::string mangled;
    };
    // The mangled name is the text with each byte that is not a letter or digit turned into an
    // underscore, without merging runs: in "f(float, int)" the comma and the space give two, so it
    // becomes "f_float__int_".
    const std::vector<Case> cases = {
        {FunctionSignature("f", {floatT(), intT()}), "f(float, int)", "f_float__int_"},
        {FunctionSignature("g", {}), "g()", "g__"},
        {FunctionSignature("h", {arrayT(floatT(), 4)}), "h(array<float, 4>)", "h_array_float__4__"},
        {FunctionSignature("S", {floatT(), structT("vec3", {}, {})}), "S(float, vec3)",
         "S_float__vec3_"},
        {FunctionSignature("k", {functionT({stringT()}, varrayT(uintT(16)))}),
         "k(function<string, varray<uint16>>)", "k_function_string__varray_uint16___"},
        {FunctionSignature("m", {qualified(arrayT(intT(), 2), "__global")}),
         "m(__global array<int, 2>)", "m___global_array_int__2__"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.sig.toString(), c.text);
        EXPECT_EQ(c.sig.mangledName(), c.mangled);
    }
    EXPECT_EQ(makeBaseClosureType()->toString(), "function<int>");
}

TEST(FunctionSignature, IdentifierSafeText)
{
    // Each byte on its own: a two-byte character becomes two underscores.
    EXPECT_EQ(makeIdentifierSafe("a-b c\xc3\xa9_Z9\t"), "a_b_c___Z9_");
    EXPECT_EQ(makeIdentifierSafe(""), "");
    // The length is passed because a plain C string would end at the zero byte and leave only "x".
    EXPECT_EQ(makeIdentifierSafe(std::string("x\0y", 3)), "x_y");
}

TEST(FunctionSignature, Order)
{
    // The name decides first, then the parameter count, then the types from left to right. So
    // f(float, int) precedes f(double, float) although its second type orders later.
    const std::vector<std::pair<FunctionSignature, FunctionSignature>> ordered = {
        {FunctionSignature("f", {intT()}), FunctionSignature("g", {floatT()})},
        {FunctionSignature("f", {stringT()}), FunctionSignature("fa", {})},
        {FunctionSignature("F", {}), FunctionSignature("f", {})},
        {FunctionSignature("f", {stringT()}), FunctionSignature("f", {floatT(), floatT()})},
        {FunctionSignature("f", {floatT(), intT()}), FunctionSignature("f", {doubleT(), floatT()})},
        {FunctionSignature("f", {floatT(), intT()}), FunctionSignature("f", {floatT(), stringT()})},
        // Bytes compare unsigned: a byte above 127 comes after the ASCII letters.
        {FunctionSignature("fz", {}), FunctionSignature("f\xc3\xa9", {})},
    };
    for (const auto& [a, b] : ordered)
    {
        EXPECT_TRUE(a < b) << a.toString() << " < " << b.toString();
        EXPECT_FALSE(b < a) << a.toString() << " < " << b.toString();
    }
    // Signatures that differ only in the names of generic parameters are one key.
    std::map<FunctionSignature, int> table;
    // The second assignment finds the first one's entry and overwrites 1 with 2, while the
    // concrete float makes a key of its own, hence two entries. The lookup with V at index 1 still
    // finds 2, so the parameter's index does not split keys either.
    table[FunctionSignature("id", {generic("T", 0), intT()})] = 1;
    table[FunctionSignature("id", {generic("U", 0), intT()})] = 2;
    table[FunctionSignature("id", {floatT(), intT()})] = 3;
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at(FunctionSignature("id", {generic("V", 1), intT()})), 2);
}

} // namespace
