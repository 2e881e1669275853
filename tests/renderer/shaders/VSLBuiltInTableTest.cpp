// The registration of the 54 built-ins: order, shared type objects, binding of overloads, and
// what a machine does with a table registered twice.
#include "tests/renderer/shaders/VSLTestSupport.h"

#include "renderer/shaders/VSLBuiltIns.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/functions/RuntimeExternalFunctions.h"
#include "sorrel/nodes/FunctionExpression.h"
#include "sorrel/vm/VirtualMachine.h"

#include <gtest/gtest.h>

#include <set>

using namespace VSLTest;

namespace
{

// The row that the body of f, a single call, is bound to.
const Sorrel::ExternalFunction* boundRow(const Sorrel::VirtualMachine& vm,
                                         const Sorrel::FunctionSignature& f)
{
    // The lookup goes by name and parameter types, so f must be the same signature the shader text
    // defines.
    const RefPtr<Sorrel::FunctionDefinition> def = vm.findMatchingFunction(f);
    // A missing definition, one without a body and a body that is not a call all give null. The
    // callers compare the result with a row's address, so each of these fails the expectation
    // instead of being dereferenced. The node type check is also what makes the cast below valid.
    if (def.isNull() || def->body.isNull() ||
        def->body->node_type != Sorrel::NodeType::FunctionExpression)
        return nullptr;
    const Sorrel::FunctionExpression& call =
        static_cast<const Sorrel::FunctionExpression&>(*def->body);
    // A call that was left unbound has no target.
    if (call.target == nullptr)
        return nullptr;
    return call.target->external_func.getPointer();
}

} // namespace

// The list starts with the runtime functions, so that appending can be told apart from replacing
// or inserting in front. Each registered function is then compared field by field with its row,
// and the rows themselves with a written-out list of names and arities.
TEST(VSLBuiltInTableTest, RowsFollowExistingEntriesInTableOrder)
{
    Sorrel::VMConstructionArgs args;
    args.host_functions = Sorrel::makeRuntimeExternalFunctions();
    // The copy holds its own references, so the loop below can compare the old entries by identity
    // after the list has grown.
    const std::vector<RefPtr<Sorrel::ExternalFunction>> existing = args.host_functions;
    addVSLBuiltInFunctions(args);
    const std::vector<VSLBuiltInRow>& rows = vslBuiltInRows();
    // The two size checks are fatal because the loops below index both lists up to the 54th row.
    ASSERT_EQ(rows.size(), 54u);
    ASSERT_EQ(args.host_functions.size(), existing.size() + 54);
    for (size_t i = 0; i < existing.size(); ++i)
        EXPECT_EQ(args.host_functions[i], existing[i]);

    const Sorrel::Type* env = nullptr;
    const Sorrel::Type* vec3 = nullptr;
    // sameType cannot tell one shared object from two equal ones, so the addresses are collected
    // here: a set that ends with one element proves that all uses share a single object.
    std::set<const Sorrel::Type*> env_types, vec3_types;
    size_t env_rows = 0;
    for (size_t i = 0; i < 54; ++i)
    {
        const Sorrel::ExternalFunction& f = *args.host_functions[existing.size() + i];
        const VSLBuiltInRow& r = rows[i];
        EXPECT_EQ(f.signature.name, r.name);
        EXPECT_EQ(f.native_pointer, r.native);
        EXPECT_EQ(f.interpreter_entry, r.interpreted);
        EXPECT_FALSE(f.returns_new_allocation);
        // Fatal, since j indexes the parameters of both the function and the row.
        ASSERT_EQ(f.signature.param_types.size(), r.arg_types.size());
        for (size_t j = 0; j < r.arg_types.size(); ++j)
        {
            const Sorrel::Type* t = f.signature.param_types[j].getPointer();
            EXPECT_TRUE(Sorrel::sameType(*t, *typeOf(r.arg_types[j]))) << r.name << " arg " << j;
            if (r.arg_types[j] == VSLType::Env)
            {
                // The env comes last.
                EXPECT_EQ(j + 1, r.arg_types.size());
                env_types.insert(t);
                // An env is expected only in the last place, so a row adds at most one and the
                // total is the number of rows that take the env.
                ++env_rows;
            }
            if (r.arg_types[j] == VSLType::Vec3)
                vec3_types.insert(t);
        }
        EXPECT_TRUE(Sorrel::sameType(*f.return_type, *typeOf(r.result_type))) << r.name;
        // A vec3 result must be the same object as the vec3 parameters, so it goes into the same
        // set.
        if (r.result_type == VSLType::Vec3)
            vec3_types.insert(f.return_type.getPointer());
    }
    EXPECT_EQ(env_rows, 20u);
    // Both sizes must be known to be one before the first elements are read; begin() of an empty
    // set cannot be dereferenced.
    ASSERT_EQ(env_types.size(), 1u);
    ASSERT_EQ(vec3_types.size(), 1u);
    env = *env_types.begin();
    vec3 = *vec3_types.begin();
    EXPECT_EQ(env->type_code, Sorrel::TypeCode::Opaque);
    EXPECT_EQ(vec3->toString(), "vec3");

    // The rows in the order and with the names and arities of the table.
    const std::vector<std::pair<const char*, size_t>> expected = {
        {"print", 1},
        {"print", 1},
        {"print", 1},
        {"print", 1},
        {"print", 1},
        {"print", 1},
        {"print", 1},
        {"print", 1},
        {"inverse", 1},
        {"sample2DTextureVec3", 3},
        {"sample2DTextureVec3ForST", 3},
        {"sampleMaterial2DTextureVec3ForST", 2},
        {"getTexCoords", 2},
        {"getUVCoords", 2},
        {"rotationMatrix", 2},
        {"fbm", 4},
        {"fbm", 3},
        {"fbm4Valued", 4},
        {"fbm4Valued", 3},
        {"fbm", 5},
        {"multifractal", 6},
        {"noise", 3},
        {"noise", 2},
        {"noise4Valued", 3},
        {"noise4Valued", 2},
        {"normalWS", 1},
        {"minCosTheta", 1},
        {"maxCosTheta", 1},
        {"posOS", 1},
        {"intrinsicCoords", 1},
        {"voronoi", 2},
        {"voronoi3d", 2},
        {"gridNoise", 4},
        {"objectId", 1},
        {"meanCurvature", 1},
        {"quasiRand", 3},
        {"getSample", 2},
        {"getSamplePair", 2},
        {"numShaderTextures", 1},
        {"sunDir", 1},
        {"camPos", 1},
        {"camForwardsDir", 1},
        {"camUpDir", 1},
        {"camRightDir", 1},
        {"tan", 1},
        {"asin", 1},
        {"acos", 1},
        {"atan", 1},
        {"atan2", 2},
        {"fastPow", 2},
        {"mod", 2},
        {"mod", 2},
        {"isFinite", 1},
        {"isNAN", 1}};
    ASSERT_EQ(expected.size(), 54u);
    for (size_t i = 0; i < 54; ++i)
    {
        // The conversion to std::string compares the text of the names, not their addresses.
        // Messages count rows from 1, so index 12 is reported as row 13.
        EXPECT_EQ(std::string(rows[i].name), expected[i].first) << "row " << i + 1;
        EXPECT_EQ(rows[i].arg_types.size(), expected[i].second) << "row " << i + 1;
    }
    // Rows 13 and 14 share their entries; no other two rows do.
    std::set<void*> natives;
    for (const VSLBuiltInRow& r : rows)
        natives.insert(r.native);
    // One shared pair among 54 rows leaves 53 distinct addresses.
    EXPECT_EQ(natives.size(), 53u);
}

// Each function body is a single call, so the row its target points to shows which overload was
// chosen. The two mod rows both take two arguments and only the types separate them, while fbm
// with three arguments fits only row 17 of the table.
TEST(VSLBuiltInTableTest, CallsBindToTheRowOfTheirArgumentTypes)
{
    // The signatures serve twice, as the entry points given to shaderArgs and as the keys for
    // boundRow.
    const Sorrel::FunctionSignature f1("f1", {makeVec3Type()});
    const Sorrel::FunctionSignature f2("f2", {makeIntType(), makeIntType()});
    const Sorrel::FunctionSignature f3("f3", {makeFloatType(), makeFloatType()});
    const Sorrel::FunctionSignature f4("f4", {makeFloatType()});
    Sorrel::VMConstructionArgs args = shaderArgs("def f1(vec3 a) vec3 : print(a)\n"
                                                 "def f2(int a, int b) int : mod(a, b)\n"
                                                 "def f3(float x, float y) float : fbm(x, y, 3)\n"
                                                 "def f4(float x) float : mod(x, 2.0)\n",
                                                 {f1, f2, f3, f4});
    // Binding is complete without native code, so the build of it is skipped.
    args.compile_native = false;
    const Sorrel::VirtualMachine vm(args);
    // Row numbers start at 1, so row 5 is host_functions[4]. This relies on the built-ins standing
    // at the head of the list that shaderArgs makes.
    auto rowOf = [&](int number) { return args.host_functions[size_t(number - 1)].getPointer(); };
    EXPECT_EQ(boundRow(vm, f1), rowOf(5));
    EXPECT_EQ(boundRow(vm, f2), rowOf(52));
    EXPECT_EQ(boundRow(vm, f3), rowOf(17));
    EXPECT_EQ(boundRow(vm, f4), rowOf(51));
}

TEST(VSLBuiltInTableTest, TwoRegistrationsGiveEverySignatureTwiceWhichAMachineRefuses)
{
    // The list starts empty, so row i of the first registration is at index i and its duplicate at
    // 54 + i.
    Sorrel::VMConstructionArgs args;
    addVSLBuiltInFunctions(args);
    addVSLBuiltInFunctions(args);
    ASSERT_EQ(args.host_functions.size(), 108u);
    for (size_t i = 0; i < 54; ++i)
    {
        const Sorrel::FunctionSignature& a = args.host_functions[i]->signature;
        const Sorrel::FunctionSignature& b = args.host_functions[54 + i]->signature;
        // Signatures are compared through their ordering: two of which neither is less than the
        // other count as the same key.
        EXPECT_TRUE(!(a < b) && !(b < a)) << a.toString();
        EXPECT_NE(args.host_functions[i], args.host_functions[54 + i]);
    }
    // Each registration makes its own types.
    EXPECT_NE(args.host_functions[4]->return_type, args.host_functions[58]->return_type);
    args.compile_native = false;
    try
    {
        // The constructor is expected to throw, so the FAIL after it is reached only if the
        // duplicates were accepted.
        Sorrel::VirtualMachine vm(args);
        FAIL() << "a table registered twice was accepted";
    }
    catch (const Sorrel::BaseException& e)
    {
        // Neither definition has a place in a source buffer.
        EXPECT_EQ(e.what(), std::string("Function print(float) already defined: Invalid Location"
                                        "\nalready defined here: Invalid Location"));
    }
}
