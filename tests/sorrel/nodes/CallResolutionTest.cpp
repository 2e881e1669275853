// The Linker's lookup of a call's target: the signature table under the order rule, the
// built-ins of one, two and any number of arguments made on the first call that fits (their
// return types, kinds, registrations and check messages), and the instances of generic
// functions.
#include "sorrel/base/BaseException.h"
#include "sorrel/builtins/ElementBuiltIns.h"
#include "sorrel/builtins/HigherOrderBuiltIns.h"
#include "sorrel/builtins/VectorBuiltIns.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/nodes/Variable.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/TypeBuilders.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using namespace TypeBuilders;
using SorrelTest::messageOf;

namespace
{

// Drives a Linker directly with function signatures and checks which definition comes back, where
// it is registered and what a refused lookup throws. The built-in cases are rows of a table:
// outcome() turns one lookup into a line of text, with registration() supplying its last part, and
// the rows share one Linker, so their order matters. The remaining tests use a fresh Linker each
// and compare definitions by address, to tell a reused definition from a newly made one.
// genericDefinition() builds the generic functions whose instances are checked last. The character
// index 7 of call_site is what shows whether a definition took over the location of its call.
const SourceLocation call_site(7, nullptr);

// Where the lookup left the definition.
std::string registration(const Linker& linker, const FunctionDefinition& def)
{
    // Each place found adds a word with a leading space, so several can apply at once: a row that
    // ends in "table named" was found both by signature and by name.
    std::string where;
    // Compares addresses, not signatures: a different definition with an equal signature must not
    // count as this one being registered.
    const auto in = [&](const std::vector<RefPtr<FunctionDefinition>>& list)
    {
        for (const RefPtr<FunctionDefinition>& f : list)
            if (f.getPointer() == &def)
                return true;
        return false;
    };
    const auto found = linker.sig_to_function_map.find(def.signature);
    // The signature being present is not enough, as the entry could belong to another definition;
    // only an entry that holds def itself counts as "table".
    if (found != linker.sig_to_function_map.end() && found->second.getPointer() == &def)
        where += " table";
    if (in(linker.unique_functions))
        where += " unique";
    if (in(linker.unique_functions_no_codegen))
        where += " unique-no-code";
    const auto named = linker.name_to_functions_map.find(def.signature.name);
    if (named != linker.name_to_functions_map.end() && in(named->second))
        where += " named";
    // Empty when the definition is in none of the four places; the text of outcome() then ends at
    // its comma.
    return where;
}

// "name -> return type, kind k, where"; "none"; or the message of what the lookup threw.
std::string outcome(Linker& linker, const std::string& name, const std::vector<TypeRef>& types)
{
    // Stays null both when the lookup throws and when it finds nothing, so the message has to be
    // tested before the null check; otherwise a failed check would read as "none".
    RefPtr<FunctionDefinition> def;
    const std::string message = messageOf(
        [&] { def = linker.findMatchingFunction(FunctionSignature(name, types), call_site, 100); });
    if (message != "(no exception)")
        return "throws: " + message;
    if (def.isNull())
        return "none";
    // A definition may have no return type: elem of a tuple gives "elem -> none", which is a
    // definition that was found, unlike the bare "none" of a lookup without a match.
    const TypeRef r = def->returnType();
    // The name printed is the definition's, not the one asked for, so a lookup of "shuffle" can
    // read "shuffle_0_". A definition without a built-in implementation would show kind -1.
    return def->signature.name + " -> " + (r.isNull() ? "none" : r->toString()) + ", kind " +
           std::to_string(def->builtin_impl.isNull() ? -1 : def->builtin_impl->kind) + "," +
           registration(linker, *def);
}

TEST(CallResolution, BuiltInsByTheirSignature)
{
    const TypeRef f = floatT();
    const TypeRef d = doubleT();
    const TypeRef i = intT();
    const TypeRef i64 = intT(64);
    const TypeRef v4 = vectorT(floatT(), 4);
    const TypeRef vi4 = vectorT(intT(), 4);
    const TypeRef a4 = arrayT(floatT(), 4);
    const TypeRef tup = tupleT({floatT(), intT()});
    // A structure next to the tuple above: length accepts the tuple and finds no match for the
    // structure, although both have fields.
    const TypeRef s = structT("S", {floatT()}, {"x"});
    // Takes float and returns int, so that map over array<float, 4> has to give array<int, 4>.
    // With equal types a result type wrongly copied from the input array would go unnoticed.
    const TypeRef ff = functionT({floatT()}, intT());
    // One lookup and the complete text outcome() must give for it, compared as a whole, so a
    // changed kind, return type, registration or message each fails the row.
    struct Case
    {
        const char* name;
        std::vector<TypeRef> types;
        std::string expected;
    };
    // The order of the rows is part of the expectations. The numbers in shuffle_0_, map_1_ and
    // fold_2_ come from one count kept across the shared linker: the two failing map rows between
    // map_1_ and fold_2_ use up no number, while another successful shuffle, map or fold placed
    // earlier would shift the names after it. Rows giving "none" mean that no built-in fits; rows
    // giving "throws" mean that the name was recognised but its arguments broke a rule. makeVArray
    // shows both: a float count is no match, an int count of the wrong width is an error.
    const Case cases[] = {
        // One argument: the ten maths names on reals, then length on collections.
        {"floor", {f}, "floor -> float, kind 25, table"},
        {"ceil", {vectorT(doubleT(), 2)}, "ceil -> vector<double, 2>, kind 26, table"},
        {"sqrt", {f}, "sqrt -> float, kind 19, table"},
        {"sqrt", {i}, "none"},
        {"sin", {d}, "sin -> double, kind 22, table"},
        {"cos", {v4}, "cos -> vector<float, 4>, kind 23, table"},
        {"exp", {f}, "exp -> float, kind 20, table"},
        {"log", {d}, "log -> double, kind 21, table"},
        {"abs", {f}, "abs -> float, kind 24, table"},
        {"abs", {i}, "none"},
        {"truncateToInt", {v4}, "truncateToInt -> vector<int, 4>, kind 28, table"},
        {"sign", {d}, "sign -> double, kind 27, table"},
        {"length", {v4}, "length -> int64, kind 34, table"},
        {"length", {a4}, "length -> int64, kind 34, table"},
        {"length", {varrayT(intT())}, "length -> int64, kind 34, table"},
        {"length", {tup}, "length -> int64, kind 34, table"},
        {"length", {f}, "none"},
        {"length", {s}, "none"},
        {"toFloat", {vi4}, "toFloat -> vector<float, 4>, kind 29, table"},
        {"toDouble", {intT(16)}, "toDouble -> double, kind 30, table"},
        {"toInt64", {i}, "toInt64 -> int64, kind 31, table"},
        {"toInt64", {vi4}, "none"},
        {"toInt32", {i64}, "toInt32 -> int, kind 32, table"},
        {"toInt32", {vectorT(intT(64), 4)}, "none"},
        {"toInt32", {i}, "none"},
        {"toInt", {opaqueT()}, "toInt -> int64, kind 33, table"},
        {"floor", {i}, "none"},
        // Two arguments.
        {"elem", {a4, i}, "elem -> float, kind 7, table"},
        {"elem", {varrayT(doubleT()), i64}, "elem -> double, kind 8, table"},
        {"inBounds", {a4, i}, "inBounds -> bool, kind 11, table"},
        {"inBounds", {v4, uintT()}, "inBounds -> bool, kind 12, table"},
        {"elem", {v4, i}, "elem -> float, kind 10, table"},
        {"elem", {tup, i}, "elem -> none, kind 3, unique-no-code"},
        {"elem", {a4, vectorT(intT(), 2)}, "elem -> vector<float, 2>, kind 7, table"},
        {"pow", {f, f}, "pow -> float, kind 18, table"},
        {"pow", {d, d}, "pow -> double, kind 18, table"},
        {"pow", {f, d}, "none"},
        {"pow", {v4, v4}, "pow -> vector<float, 4>, kind 18, table"},
        {"pow", {vi4, vi4}, "none"},
        {"min", {vi4, vi4}, "min -> vector<int, 4>, kind 15, table"},
        {"max", {v4, v4}, "max -> vector<float, 4>, kind 16, table"},
        {"min", {v4, vi4}, "none"},
        {"min", {f, f}, "none"},
        {"dot", {v4, v4}, "dot -> float, kind 14, table"},
        {"dot", {vi4, vi4}, "none"},
        {"shuffle", {v4, vectorT(intT(), 2)}, "shuffle_0_ -> vector<float, 2>, kind 17, unique"},
        {"shuffle", {v4, v4}, "none"},
        {"makeVArray", {f, i64}, "makeVArray -> varray<float>, kind 9, table"},
        {"makeVArray", {f, i},
         "throws: second argument to makeVArray() must have type int64."},
        {"makeVArray", {f, f}, "none"},
        {"map", {ff, a4}, "map_1_ -> array<int, 4>, kind 5, unique"},
        {"map", {functionT({floatT(), floatT()}, intT()), a4},
         "throws: Function argument to map must take one argument."},
        {"map", {functionT({intT()}, intT()), a4},
         "throws: Function argument to map must take same argument type as array element.\n"
         "Function type: function<int, int>,\n array_elem_type: float"},
        // Any number of arguments.
        {"fold", {functionT({intT(), floatT()}, intT()), a4, i},
         "fold_2_ -> int, kind 6, unique"},
        {"fold", {functionT({intT()}, intT()), a4, i},
         "throws: function argument to fold must have 2 args."},
        {"fold", {functionT({floatT(), floatT()}, intT()), a4, i},
         "throws: First argument type to function argument to fold must be same as "
         "initial_state type."},
        {"fold", {functionT({intT(), intT()}, intT()), a4, i},
         "throws: Second argument type to function argument to fold must be same as array "
         "element type."},
        {"fold", {functionT({intT(), floatT()}, floatT()), a4, i},
         "throws: Function argument to fold return type must be same as initial_state type."},
        {"update", {a4, i, f}, "update -> array<float, 4>, kind 2, table"},
        {"update", {a4, i, d}, "throws: Invalid argument types for update."},
        {"iterate", {functionT({intT(), intT()}, tupleT({intT(), boolT()})), i},
         "iterate -> int, kind 13, table"},
        {"iterate", {functionT({intT(), intT(), floatT()}, tupleT({intT(), boolT()})), i, f},
         "iterate -> int, kind 13, table"},
        {"iterate", {functionT({intT(), intT()}, tupleT({intT(), intT()})), i},
         "throws: function argument to iterate must return tuple<State, bool>"},
        {"iterate", {functionT({intT()}, tupleT({intT(), boolT()})), i},
         "throws: function argument to iterate must have 2 + 'num invariant data args' args."},
        {"iterate", {functionT({floatT(), intT()}, tupleT({intT(), boolT()})), i},
         "throws: First argument type to function argument to iterate must be same as "
         "initial_state type."},
        {"iterate", {functionT({intT(), floatT()}, tupleT({intT(), boolT()})), i},
         "throws: second argument type to function argument to iterate must be int."},
        {"iterate", {functionT({intT(), intT(), intT()}, tupleT({intT(), boolT()})), i, f},
         "throws: Argument type to function argument to iterate must be same as "
         "invariant_data type."},
        {"iterate", {i, i}, "none"},
        {"e0", {v4}, "e0 -> float, kind 4, table named"},
        {"e3", {vi4}, "e3 -> int, kind 4, table named"},
        {"e4", {v4}, "throws: eN function has N >= vector size."},
        {"e99999999999999999999999", {v4}, "throws: eN function has N >= vector size."},
        {"e1", {v4, v4},
         "throws: eN() functions must take one argument.  (While trying to find function "
         "e1(vector<float, 4>, vector<float, 4>))"},
        {"e1", {a4}, "none"},
        {"e", {v4}, "none"},
        {"e1x", {v4}, "none"},
    };
    // Shared by all rows on purpose: the numbered names and the total at the end depend on
    // everything the rows before them made.
    Linker linker(false);
    for (const Case& c : cases)
    {
        // Names the row by its signature on failure, since a plain "none" does not tell which
        // lookup gave it.
        SCOPED_TRACE(FunctionSignature(c.name, c.types).toString());
        EXPECT_EQ(outcome(linker, c.name, c.types), c.expected);
    }
    // A failed check registers nothing: the definitions are the ones the successes made.
    size_t registered = linker.sig_to_function_map.size() + linker.unique_functions.size() +
                        linker.unique_functions_no_codegen.size();
    // 37 definitions in the signature table, 3 unique ones (shuffle, map, fold) and 1 without code
    // (elem of a tuple). The e0 and e3 rows are also listed by name, but that map is left out of
    // the sum, so they count once. A new row that succeeds with a new signature raises the total
    // by one.
    EXPECT_EQ(registered, 41u);
}

// A built-in is made once per signature; the per-call-site ones on every lookup, under new
// names, and never found by the first step.
TEST(CallResolution, MadeOncePerSignatureOrPerCallSite)
{
    Linker linker(false);
    const FunctionSignature sqrt_sig("sqrt", {floatT()});
    const RefPtr<FunctionDefinition> first = linker.findMatchingFunction(sqrt_sig, call_site, 5);
    EXPECT_EQ(linker.findMatchingFunction(FunctionSignature("sqrt", {floatT()}), call_site, 5),
              first);
    // The definition is shared by every call with this signature, so it carries neither the order
    // number 5 of the lookup that made it nor, as the next check shows, that call's location.
    EXPECT_EQ(first->order_number, -1);
    EXPECT_EQ(first->location.char_index, SourceLocation::invalid_char_index);
    EXPECT_EQ(first->parameters[0].name, "x");

    // The two element types differ, so the signature (tuple<float, int>, int) cannot settle the
    // result: element 0 is a float and element 1 an int. One definition could not serve both
    // calls.
    const TypeRef tuple = tupleT({floatT(), intT()});
    const FunctionSignature elem_sig("elem", {tuple, intT()});
    const RefPtr<FunctionDefinition> e1 = linker.findMatchingFunction(elem_sig, call_site, 5);
    const RefPtr<FunctionDefinition> e2 = linker.findMatchingFunction(elem_sig, call_site, 5);
    EXPECT_NE(e1, e2);
    // Looking up by signature alone must miss even after two definitions were made; a hit would
    // hand one call's definition to another.
    EXPECT_EQ(linker.findMatchingFunctionSimple(elem_sig), nullptr);
    // Unlike the shared sqrt, a definition made for one call keeps the location of that call, the
    // 7 of call_site.
    EXPECT_EQ(e1->location.char_index, 7u);

    const FunctionSignature shuffle_sig("shuffle", {vectorT(floatT(), 4), vectorT(intT(), 4)});
    const RefPtr<FunctionDefinition> s0 = linker.findMatchingFunction(shuffle_sig, call_site, 5);
    const RefPtr<FunctionDefinition> s1 = linker.findMatchingFunction(shuffle_sig, call_site, 5);
    // Numbering starts at 0 although two elem definitions were made before: those keep their plain
    // name and take no number.
    EXPECT_EQ(s0->signature.name, "shuffle_0_");
    EXPECT_EQ(s1->signature.name, "shuffle_1_");
    EXPECT_NE(s0->builtin_impl, s1->builtin_impl);

    // Two folds of one signature: each has its own definition and specialisation, so neither
    // call runs the other's function.
    const FunctionSignature fold_sig(
        "fold", {functionT({floatT(), floatT()}, floatT()), arrayT(floatT(), 4), floatT()});
    const RefPtr<FunctionDefinition> f0 = linker.findMatchingFunction(fold_sig, call_site, 5);
    const RefPtr<FunctionDefinition> f1 = linker.findMatchingFunction(fold_sig, call_site, 5);
    // The count goes on from the two shuffles instead of starting again for each built-in, which
    // keeps the numbers distinct across names.
    EXPECT_EQ(f0->signature.name, "fold_2_");
    EXPECT_EQ(f1->signature.name, "fold_3_");
    EXPECT_NE(f0->builtin_impl, f1->builtin_impl);
    EXPECT_EQ(linker.findMatchingFunctionSimple(fold_sig), nullptr);
}

// The order rule: a definition is found only from what comes after it; -1 checks nothing.
TEST(CallResolution, OrderRule)
{
    Linker linker(false);
    // Order number 5 is the boundary tested below: lookups from 5 and 3 are refused, the one from
    // 6 succeeds. Equality is refused too, so a definition is not found from its own position.
    const RefPtr<FunctionDefinition> f = new FunctionDefinition(
        SourceLocation(), 5, "f", {{floatT(), "x"}}, new IntLiteral(1, 32, true, SourceLocation()),
        intT(), nullptr);
    linker.addFunction(f);
    const FunctionSignature sig("f", {floatT()});
    EXPECT_EQ(messageOf([&] { linker.findMatchingFunction(sig, call_site, 5); }),
              "Tried to refer to a function defined later: f(float)");
    EXPECT_EQ(messageOf([&] { linker.findMatchingFunction(sig, call_site, 3); }),
              "Tried to refer to a function defined later: f(float)");
    EXPECT_EQ(linker.findMatchingFunction(sig, call_site, 6), f);
    EXPECT_EQ(linker.findMatchingFunction(sig, call_site, -1), f);
}

// Builds a generic function "g" with the single type parameter T, whose body is just its first
// parameter. It needs one to three parameters, as there are three names and the body refers to
// "a", and return_type should be the type of the first parameter for the body to agree with it.
RefPtr<FunctionDefinition> genericDefinition(int32_t order, const std::vector<TypeRef>& params,
                                             const TypeRef& return_type)
{
    // The body reads the first argument.
    const RefPtr<Variable> x = new Variable("a", SourceLocation());
    std::vector<FunctionParameter> parameters;
    const char* names[] = {"a", "b", "c"};
    for (size_t i = 0; i < params.size(); ++i)
        parameters.push_back({params[i], names[i]});
    const RefPtr<FunctionDefinition> def = new FunctionDefinition(
        SourceLocation(), order, "g", parameters, x.getPointer(), return_type, nullptr);
    // Set after construction, so before the definition is given to a linker; the index 0 in
    // generic("T", 0) refers to this list.
    def->type_param_names = {"T"};
    return def;
}

// An instance of (T, int) for (float, int): the types substituted, added as a function, and
// found by the first step next time; inside aggregates too.
TEST(CallResolution, GenericInstances)
{
    Linker linker(false);
    const RefPtr<FunctionDefinition> g = genericDefinition(2, {generic("T", 0), intT()},
                                                           generic("T", 0));
    linker.addFunction(g);
    const FunctionSignature sig("g", {floatT(), intT()});
    // Matching (float, int) against (T, int) binds T to float, and the return type T becomes float
    // with it. Order number 3 lies just after g's 2.
    const RefPtr<FunctionDefinition> instance = linker.findMatchingFunction(sig, call_site, 3);
    ASSERT_TRUE(instance.nonNull());
    EXPECT_EQ(instance->signature.toString(), "g(float, int)");
    EXPECT_EQ(instance->returnType()->toString(), "float");
    EXPECT_FALSE(instance->isGenericFunction());
    // Inherited from g, so the instance takes g's place in the order of definitions, not that of
    // the call that caused it to be made.
    EXPECT_EQ(instance->order_number, 2);
    EXPECT_NE(instance->body, g->body); // a copy
    // Its body is bound in the instance's own context: the argument of the instance.
    const Variable& v = static_cast<const Variable&>(*instance->body);
    EXPECT_EQ(v.binding_type, Variable::bound_to_arg);
    // The binding is stored in the Variable node itself, so a body shared with g could point at
    // only one of the two functions; this is why the instance needs its copy.
    EXPECT_EQ(v.bound_function, instance.getPointer());
    EXPECT_EQ(linker.findMatchingFunction(sig, call_site, 3), instance);
    // Adding the instance under the same name must not displace the generic definition, which
    // later lookups with other types still start from.
    EXPECT_EQ(linker.getFirstFuncWithName("g"), g);

    // The generic function must come before the call, and every parameter must bind.
    EXPECT_EQ(linker.findMatchingFunction(FunctionSignature("g", {doubleT(), intT()}), call_site,
                                          2),
              nullptr);
    // T would bind to double and the order fits, but the second parameter is a plain int and the
    // argument a float. The result is null, not an exception, as for the lookup before.
    EXPECT_EQ(linker.findMatchingFunction(FunctionSignature("g", {doubleT(), floatT()}),
                                          call_site, 3),
              nullptr);

    // T now sits inside the array type: array<double, 4> against array<T, 4> has to bind T to
    // double, and the return type has to be rebuilt around it.
    const RefPtr<FunctionDefinition> h = genericDefinition(
        4, {arrayT(generic("T", 0), 4)}, arrayT(generic("T", 0), 4));
    // Renamed before addFunction because the linker's maps are keyed by signature and name; a
    // later change would leave the entry under "g".
    h->signature.name = "h";
    linker.addFunction(h);
    const FunctionSignature h_sig("h", {arrayT(doubleT(), 4)});
    const RefPtr<FunctionDefinition> hi = linker.findMatchingFunction(h_sig, call_site, 5);
    ASSERT_TRUE(hi.nonNull());
    EXPECT_EQ(hi->signature.toString(), "h(array<double, 4>)");
    EXPECT_EQ(hi->returnType()->toString(), "array<double, 4>");
    EXPECT_EQ(linker.findMatchingFunction(h_sig, call_site, 5), hi);
}

} // namespace
