/*
 * Checks what the AST base supplies to its nodes: position texts for messages, margins, the
 * default traverse, visitors, clone maps, and the numbers and defaults of the records that go with
 * them. Two small node classes stand in for real ones: Leaf keeps the base traverse, while Parent
 * overrides it to call the payload's visitor and then walk its children. RecordingVisitor notes
 * the node types it meets and sets tree_changed, so a test can see from the payload and the
 * visitor alone which nodes were reached.
 */
#include "sorrel/ast/ASTNode.h"

#include "sorrel/ast/ASTNodeVisitor.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/types/NamedMetadata.h"
#include "sorrel/types/ScalarTypes.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Sorrel;

namespace
{

// A leaf that keeps the base traverse, as the scalar literals do.
class Leaf final : public ASTNode
{
public:
    explicit Leaf(const SourceLocation& location) : ASTNode(NodeType::IntLiteral, location) {}

    ValueRef exec(VMState&) override { return new IntValue(1, true); }
    TypeRef type() const override { return new Int(32, true); }
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams&, llvm::Value*) override { return nullptr; }
    // Records the pair of original and copy, which CloneMapRecordsCopies looks up. An emplace does
    // not replace an entry, so a second clone of the same node into one map leaves the first copy
    // recorded.
    ASTNodeRef clone(CloneMapType& clone_map) override
    {
        ASTNodeRef copy = new Leaf(location);
        clone_map.emplace(this, copy.getPointer());
        return copy;
    }
    void print(int depth, std::ostream& s) const override
    {
        printMargin(depth, s);
        s << "Leaf\n";
    }
    std::string sourceString() const override { return "1"; }
    std::string emitOpenCLC(EmitOpenCLCodeParams&) override { return "1"; }
    bool isConstant() const override { return true; }
};

// Calls the visitor on itself in CustomVisit, around its children.
class Parent final : public ASTNode
{
public:
    Parent() : ASTNode(NodeType::LetBlock, SourceLocation()) {}

    // Visits the node before its children and has it on the stack only while they are traversed,
    // so a child sees its ancestors there. The push and the pop must stay paired, as the visitor
    // test expects an empty stack at the end.
    void traverse(TraversalPayload& payload, NodeStack& stack) override
    {
        if (payload.operation == TraversalPayload::CustomVisit && payload.ast_visitor.nonNull())
            payload.ast_visitor->visit(*this, payload);
        stack.push_back(this);
        for (const ASTNodeRef& child : children)
            child->traverse(payload, stack);
        stack.pop_back();
    }
    // The tests of Parent only traverse and print it, so empty references are enough for exec,
    // type and clone.
    ValueRef exec(VMState&) override { return ValueRef(); }
    TypeRef type() const override { return TypeRef(); }
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams&, llvm::Value*) override { return nullptr; }
    ASTNodeRef clone(CloneMapType&) override { return ASTNodeRef(); }
    void print(int depth, std::ostream& s) const override
    {
        printMargin(depth, s);
        s << "Parent\n";
        for (const ASTNodeRef& child : children)
            child->print(depth + 1, s);
    }
    std::string sourceString() const override { return ""; }
    std::string emitOpenCLC(EmitOpenCLCodeParams&) override { return ""; }
    bool isConstant() const override { return false; }

    std::vector<ASTNodeRef> children;
};

// Keeps the types in the order of the visits, and sets tree_changed so that a test can tell that
// the visitor received the caller's payload and not a copy.
class RecordingVisitor final : public ASTNodeVisitor
{
public:
    void visit(ASTNode& node, TraversalPayload& payload) override
    {
        visited.push_back(node.node_type);
        payload.tree_changed = true;
    }
    std::vector<int32_t> visited;
};

TEST(ASTNode, PositionTexts)
{
    const RefPtr<SourceBuffer> buffer = new SourceBuffer("shader", "def f() int :\n\t 1 +");
    const Leaf placed(SourceLocation(16, buffer.getPointer()));
    const Leaf system_made(SourceLocation::invalidLocation());
    // The invalid index alone is enough for a node to have no position, even when a buffer is
    // there to quote from.
    const Leaf system_index_with_buffer(
        SourceLocation(SourceLocation::invalid_char_index, buffer.getPointer()));
    // The opposite case: a usable index, but no buffer to quote from.
    const Leaf no_buffer(SourceLocation(3, nullptr));
    const TraversalPayload payload;
    const std::string placed_text = "\nshader, line 2:\n\t 1 +\n\t ^";
    struct Case
    {
        const ASTNode& node;
        std::string text;
    };
    for (const Case& c :
         {Case{placed, placed_text}, Case{system_made, "Invalid Location"},
          Case{system_index_with_buffer, "Invalid Location"}, Case{no_buffer, "Invalid Location"}})
    {
        EXPECT_EQ(errorContext(c.node), c.text);
        // The function and pass variants must give the same text here, since neither the bare leaf
        // nor the default payload has anything to add.
        EXPECT_EQ(errorContextOfFunction(c.node), c.text);
        EXPECT_EQ(errorContextInPass(c.node, payload), c.text);
    }
    // As messages carry it: appended directly.
    const BaseException e("Type error." + errorContext(placed));
    // The context starts with its own line feed, so a message needs no separator before it.
    EXPECT_EQ(e.what(), "Type error.\nshader, line 2:\n\t 1 +\n\t ^");
}

TEST(ASTNode, Margins)
{
    // Two spaces per level, so depth 3 gives six; zero and negative depths give an empty margin.
    for (const auto& [depth, text] : std::vector<std::pair<int, std::string>>{
             {3, "      "}, {1, "  "}, {0, ""}, {-1, ""}, {-100, ""}})
    {
        std::ostringstream s;
        printMargin(depth, s);
        EXPECT_EQ(s.str(), text) << depth;
    }
    Parent p;
    p.children.push_back(new Leaf(SourceLocation()));
    std::ostringstream s;
    // The parent prints at depth 1 with two spaces and passes depth 2 to its child, which gets
    // four.
    p.print(1, s);
    EXPECT_EQ(s.str(), "  Parent\n    Leaf\n");
}

// A leaf ignores every operation: the payload and the stack are as before.
TEST(ASTNode, LeavesIgnoreEveryOperation)
{
    Leaf leaf{SourceLocation()};
    Parent outer;
    // The codes run from BindVariables, 0, to UnbindVariables, 17; an operation added after these
    // needs a higher bound here.
    for (int32_t op = 0; op <= 17; ++op)
    {
        TraversalPayload payload(static_cast<TraversalPayload::Operation>(op));
        // A visitor is present so that CustomVisit, 9, would have something to call; the leaf must
        // still leave it alone.
        payload.ast_visitor = new RecordingVisitor();
        NodeStack stack{&outer};
        leaf.traverse(payload, stack);
        EXPECT_EQ(stack, NodeStack{&outer}) << op;
        EXPECT_FALSE(payload.tree_changed) << op;
        EXPECT_TRUE(payload.reachable_nodes.empty());
        EXPECT_TRUE(payload.clone_map.empty());
        EXPECT_TRUE(static_cast<RecordingVisitor&>(*payload.ast_visitor).visited.empty());
    }
}

TEST(ASTNode, VisitorsAreCalledThroughThePayload)
{
    const RefPtr<Parent> root = new Parent();
    const RefPtr<Parent> inner = new Parent();
    inner->children.push_back(new Leaf(SourceLocation()));
    root->children.push_back(inner);
    const RefPtr<RecordingVisitor> visitor = new RecordingVisitor();
    {
        TraversalPayload payload(TraversalPayload::CustomVisit);
        payload.ast_visitor = visitor;
        NodeStack stack;
        root->traverse(payload, stack);
        EXPECT_TRUE(stack.empty());
        EXPECT_TRUE(payload.tree_changed);
        // One count is held by the local reference and one by the payload; the inner scope ends
        // the payload so that its release can be checked.
        EXPECT_EQ(visitor->getRefCount(), 2);
    }
    // The payload has released its count.
    EXPECT_EQ(visitor->getRefCount(), 1);
    // The root and the inner parent add one entry each. The leaf adds none, because the base
    // traverse does not call the visitor.
    EXPECT_EQ(visitor->visited, (std::vector<int32_t>{NodeType::LetBlock, NodeType::LetBlock}));
}

TEST(ASTNode, CloneMapRecordsCopies)
{
    const ASTNodeRef leaf = new Leaf(SourceLocation(7, nullptr));
    CloneMapType map;
    const ASTNodeRef copy = leaf->clone(map);
    // Fatal on failure, because the lookup that follows needs the entry.
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at(leaf.getPointer()), copy.getPointer());
    EXPECT_EQ(copy->location.char_index, 7u);
    EXPECT_FALSE(copy->can_maybe_constant_fold);
    EXPECT_TRUE(copy->provenDefined());
}

TEST(ASTNode, CodesAndRecords)
{
    // The numbers are pinned because operations also travel as plain integers, as in the loop over
    // the codes above. An enumerator inserted in the middle would silently change what such an
    // integer means.
    EXPECT_EQ(TraversalPayload::BindVariables, 0);
    EXPECT_EQ(TraversalPayload::TypeCoercion, 1);
    EXPECT_EQ(TraversalPayload::TypeCheck, 2);
    EXPECT_EQ(TraversalPayload::ConstantFolding, 3);
    EXPECT_EQ(TraversalPayload::CheckInDomain, 6);
    EXPECT_EQ(TraversalPayload::InlineFunctionCalls, 7);
    EXPECT_EQ(TraversalPayload::SubstituteVariables, 8);
    EXPECT_EQ(TraversalPayload::CustomVisit, 9);
    EXPECT_EQ(TraversalPayload::UpdateClonedReferences, 10);
    EXPECT_EQ(TraversalPayload::ComputeAliveFunctions, 11);
    EXPECT_EQ(TraversalPayload::MarkUsedLets, 12);
    EXPECT_EQ(TraversalPayload::RemoveUnusedLets, 13);
    EXPECT_EQ(TraversalPayload::CountFunctionCalls, 14);
    EXPECT_EQ(TraversalPayload::CollectAnonFunctions, 15);
    EXPECT_EQ(TraversalPayload::CollectUsedNames, 16);
    EXPECT_EQ(TraversalPayload::UnbindVariables, 17);
    // Samples across the node types: a type inserted before TupleLiteral would move it from 14 to
    // 15 and fail here.
    EXPECT_EQ(NodeType::BufferRoot, 0);
    EXPECT_EQ(NodeType::TupleLiteral, 14);
    EXPECT_EQ(NodeType::ComparisonExpression, 23);
    EXPECT_EQ(NodeType::LetBlock, 25);
    EXPECT_EQ(NodeType::LogicalNegationExpr, 29);

    const TraversalPayload payload;
    EXPECT_EQ(payload.linker, nullptr);
    EXPECT_EQ(payload.operation, TraversalPayload::BindVariables);
    EXPECT_FALSE(payload.tree_changed);
    EXPECT_FALSE(payload.check_bindings);
    EXPECT_EQ(payload.new_order_num, 0);
    EXPECT_TRUE(payload.ast_visitor.isNull());
    EXPECT_EQ(payload.used_names, nullptr);

    const VMState state;
    EXPECT_TRUE(state.argument_stack.empty());
    // A new state already holds one start, 0, so the first call pushed on top of it makes two
    // entries.
    EXPECT_EQ(state.func_args_start, std::vector<size_t>{0});
    EXPECT_FALSE(state.trace);
    EXPECT_EQ(state.trace_stream, nullptr);

    const EmitOpenCLCodeParams opencl;
    EXPECT_EQ(opencl.uid, 0);
    EXPECT_TRUE(opencl.blocks.empty());

    EmitLLVMCodeParams params;
    EXPECT_TRUE(params.emit_refcounting_code);
    const Leaf leaf{SourceLocation()};
    // With the default emit_refcounting_code, a node that does nothing special gets both cleanup
    // and counting.
    EXPECT_TRUE(isArgCleanupNeeded(params, leaf));
    EXPECT_TRUE(isRefCountingNeeded(params, leaf));
}

} // namespace
