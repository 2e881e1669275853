// The passes over lets, variables and definitions: a let evaluated once per call frame, used-let
// marking and removal, the renaming of clashing let variables, unbinding, which definitions a
// pass enters, the captured types of closures, and a second run of the passes at their fixed
// point.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/LetBlock.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/vm/PassRun.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/nodes/ProbeNode.h"
#include "tests/sorrel/parser/ParserTestSupport.h"
#include "tests/sorrel/MessageOf.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using SorrelTest::messageOf;
using namespace TypeBuilders;
using SorrelTest::Compilation;
using SorrelTest::ProbeNode;

namespace
{

struct Linked
{
    explicit Linked(const std::string& source) : linker(false)
    {
        linker.addTopLevelDefs(compilation.parse(source).root->top_level_defs);
    }
    FunctionDefinition& function(const std::string& name)
    {
        return *linker.getFirstFuncWithName(name);
    }
    Compilation compilation;
    Linker linker;
};

RefPtr<Variable> letVariable(LetASTNode* let)
{
    RefPtr<Variable> v = new Variable("v", SourceLocation());
    v->binding_type = Variable::bound_to_let;
    v->bound_let_node = let;
    v->let_var_index = 0;
    return v;
}

// 30 lets, each the sum of two reads of the one before: evaluated once each, not 2^30 times.
TEST(LetEvaluation, OncePerFrame)
{
    int64_t evaluations = 0;
    std::vector<RefPtr<LetASTNode>> lets;
    lets.push_back(new LetASTNode({LetNodeVar{"a0", nullptr}},
                                  new ProbeNode(
                                      [&](VMState&)
                                      {
                                          ++evaluations;
                                          return ValueRef(new IntValue(1, true));
                                      },
                                      intT()),
                                  SourceLocation()));
    for (int i = 1; i < 30; ++i)
    {
        const RefPtr<Variable> x = letVariable(lets.back().getPointer());
        const RefPtr<Variable> y = letVariable(lets.back().getPointer());
        lets.push_back(new LetASTNode({LetNodeVar{"a" + std::to_string(i), nullptr}},
                                      new ProbeNode(
                                          [x, y](VMState& s)
                                          {
                                              const int64_t sum =
                                                  static_cast<const IntValue&>(*x->exec(s)).value +
                                                  static_cast<const IntValue&>(*y->exec(s)).value;
                                              return ValueRef(new IntValue(sum, true));
                                          },
                                          intT()),
                                      SourceLocation()));
    }
    const RefPtr<LetBlock> block =
        new LetBlock(SourceLocation(), lets, letVariable(lets.back().getPointer()).getPointer());
    VMState state;
    EXPECT_EQ(static_cast<const IntValue&>(*block->exec(state)).value, int64_t(1) << 29);
    EXPECT_EQ(evaluations, 1);
    // Another state evaluates again.
    VMState other;
    block->exec(other);
    EXPECT_EQ(evaluations, 2);
}

// Marking and removal leave only the lets that are read, directly or through other lets; an
// emptied block gives way to its value.
TEST(UsedLets, OnlyReadLetsRemain)
{
    struct Case
    {
        const char* source;
        const char* body_after;
    };
    const Case cases[] = {
        {"def main(int n) int : let a = n  b = n  c = b in c", "let\n\tb = n\n\tc = b\nin\n\tc"},
        {"def main(int n) int : let a = n in n", "n"},
        {"def main(int n) int : let a = n in let b = a  c = n in b",
         "let\n\ta = n\nin\n\tlet\n\tb = a\nin\n\tb"},
        {"def main(int n) int : let a = n  b = a in let c = b in 3", "3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        SorrelTest::ProgramRunner p(c.source);
        EXPECT_EQ(p.function("main").body->sourceString(), c.body_after);
    }
}

TEST(UsedLets, NestedBlockFoldsIntoItsValue)
{
    // The inner block keeps b, whose value is the let a of the outer block.
    SorrelTest::ProgramRunner p("def main(int n) int : let a = n in let b = a  c = n in b");
    const LetBlock& outer = static_cast<const LetBlock&>(*p.function("main").body);
    ASSERT_EQ(outer.lets.size(), 1u);
    EXPECT_EQ(outer.expr->node_type, NodeType::LetBlock);
}

// A let variable of an inlined body that clashes with a name in use is renamed: x_0 ... x_9,
// then x_(s + k) for s the number of names in use; after 110 tries the renaming gives up.
TEST(LetRenaming, FreshNames)
{
    struct Case
    {
        std::vector<std::string> used;
        const char* result;
    };
    std::vector<std::string> ten = {"x"};
    for (int k = 0; k < 10; ++k)
        ten.push_back("x_" + std::to_string(k));
    // 111 names, among them every x_(111 + k).
    std::vector<std::string> all = ten;
    for (int k = 0; k < 100; ++k)
        all.push_back("x_" + std::to_string(111 + k));
    const Case cases[] = {
        {{"y"}, "x"}, {{"x"}, "x_0"}, {{"x", "x_0", "x_1"}, "x_2"}, {ten, "x_11"}, {all, nullptr},
    };
    for (const Case& c : cases)
    {
        const RefPtr<LetASTNode> let = new LetASTNode(
            {LetNodeVar{"x", nullptr}}, new ProbeNode(nullptr, intT()), SourceLocation());
        const RefPtr<Variable> read = letVariable(let.getPointer());
        read->name = "x";
        ASTNodeRef block = new LetBlock(SourceLocation(), {let}, read.getPointer());
        std::unordered_set<std::string> used(c.used.begin(), c.used.end());
        TraversalPayload payload(TraversalPayload::SubstituteVariables);
        payload.used_names = &used;
        NodeStack stack;
        if (c.result == nullptr)
        {
            EXPECT_EQ(messageOf([&] { block->traverse(payload, stack); }),
                      "Failed to find new name in a reasonable time.");
            continue;
        }
        block->traverse(payload, stack);
        EXPECT_EQ(let->vars[0].name, c.result);
        EXPECT_EQ(read->name, c.result);
        const bool renamed = std::string(c.result) != "x";
        EXPECT_EQ(used.count(c.result), renamed ? 1u : 0u);
        EXPECT_EQ(payload.new_let_var_name_map.size(), renamed ? 1u : 0u);
    }
}

// Unbinding forgets lets and arguments but keeps functions and named constants.
TEST(Unbinding, KeepsFunctionAndConstantBindings)
{
    Linked p("K = 2\ndef g() int : 1\ndef main(int n) function<int> : let a = n  b = K in g");
    runPassOverAll(p.linker, TraversalPayload::BindVariables);
    const LetBlock& block = static_cast<const LetBlock&>(*p.function("main").body);
    const Variable& a = static_cast<const Variable&>(*block.lets[0]->expr);
    const Variable& k = static_cast<const Variable&>(*block.lets[1]->expr);
    const Variable& g = static_cast<const Variable&>(*block.expr);
    EXPECT_EQ(a.binding_type, Variable::bound_to_arg);
    EXPECT_EQ(k.binding_type, Variable::bound_to_named_constant);
    EXPECT_EQ(g.binding_type, Variable::bound_to_function);
    runPassOverAll(p.linker, TraversalPayload::UnbindVariables);
    EXPECT_EQ(a.binding_type, Variable::unbound);
    EXPECT_EQ(k.binding_type, Variable::bound_to_named_constant);
    EXPECT_EQ(g.binding_type, Variable::bound_to_function);
}

class CountingVisitor final : public ASTNodeVisitor
{
public:
    void visit(ASTNode& node, TraversalPayload& /*payload*/) override { ++visits[node.node_type]; }
    std::map<int32_t, int> visits;
};

// A generic definition takes part only in CustomVisit; an anonymous one only through the
// definition around it.
TEST(DefinitionPasses, GenericAndAnonymousDefinitions)
{
    Linked p("def id<T>(T x) T : let y = x in y\n");
    FunctionDefinition& generic = p.function("id");
    TraversalPayload bind(TraversalPayload::BindVariables);
    NodeStack stack;
    generic.traverse(bind, stack);
    const LetBlock& block = static_cast<const LetBlock&>(*generic.body);
    EXPECT_EQ(static_cast<const Variable&>(*block.expr).binding_type, Variable::unbound);
    TraversalPayload visit(TraversalPayload::CustomVisit);
    const RefPtr<CountingVisitor> visitor = new CountingVisitor();
    visit.ast_visitor = visitor;
    generic.traverse(visit, stack);
    EXPECT_EQ(visitor->visits[NodeType::FunctionDefinition], 1);
    EXPECT_EQ(visitor->visits[NodeType::Variable], 2);
    EXPECT_EQ(visitor->visits[NodeType::LetASTNode], 1);

    const RefPtr<FunctionDefinition> anon = new FunctionDefinition(
        SourceLocation(), 0, "anon", {}, new Variable("z", SourceLocation()), nullptr, nullptr);
    anon->anonymous = true;
    TraversalPayload check(TraversalPayload::TypeCheck);
    // Alone it is not walked: its unbound variable raises nothing.
    EXPECT_EQ(messageOf([&] { anon->traverse(check, stack); }), "(no exception)");
}

// The captured types of sibling and nested closures, gathered in the top-level definition.
TEST(DefinitionPasses, ClosureCapturedTypes)
{
    // g captures nothing; the closure inside it captures g's let m.
    Linked p("def main(float x, int n, bool b) int : let\n"
             "  f = \\() float : x\n"
             "  g = \\() function<int> : let m = 3 in \\() int : m\n"
             "in 1");
    runPassOverAll(p.linker, TraversalPayload::BindVariables);
    runPassOverAll(p.linker, TraversalPayload::TypeCheck);
    std::vector<std::string> types;
    for (const TypeRef& t : p.function("main").closure_captured_types)
        types.push_back(t->toString());
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"float", "int"}));
}

// At their fixed point, the passes change nothing more: the program they leave, compiled anew,
// comes out as it went in.
TEST(DefinitionPasses, SecondRunChangesNothing)
{
    SorrelTest::ProgramRunner p("K = 2\ndef g(float x) float : let a = x  b = a in b\n"
                                "def main(int n) int : let a = n  b = n in let c = b in c\n"
                                "def h() float : 1");
    const std::string text = p.sourceAfterPasses();
    EXPECT_EQ(SorrelTest::ProgramRunner(text).sourceAfterPasses(), text);
    EXPECT_EQ(p.function("h").body->sourceString(), "1.f");
    EXPECT_NE(text.find("def main(int n) int"), std::string::npos) << text;
}

} // namespace

namespace
{

// A closure whose captured variable has no type that can be known is refused by the type
// check, with the closure's position, instead of emitting a structure with a missing field.
TEST(DefinitionPasses, CapturedVariableOfUnknownType)
{
    const RefPtr<SourceBuffer> buffer = new SourceBuffer("buf", "def f() : \\() : y");
    const RefPtr<FunctionDefinition> closure =
        new FunctionDefinition(SourceLocation(10, buffer.getPointer()), 0, "anon", {},
                               new ProbeNode(nullptr, floatT()), nullptr, nullptr);
    closure->anonymous = true;
    closure->captured_variables.push_back(CapturedVariable());
    const RefPtr<FunctionDefinition> outer = new FunctionDefinition(
        SourceLocation(4, buffer.getPointer()), 0, "f", {}, closure.getPointer(), nullptr, nullptr);
    TraversalPayload check(TraversalPayload::TypeCheck);
    NodeStack stack;
    EXPECT_EQ(messageOf([&] { outer->traverse(check, stack); }),
              "The type of a captured variable is not known.\nbuf, line 1:\n"
              "def f() : \\() : y\n          ^");
}

} // namespace
