#include "sorrel/nodes/BufferRoot.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/builtins/Constructor.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/values/Value.h"

namespace Sorrel
{

// A tree is never copied whole; the copies passes make are of definitions and expressions.
ASTNodeRef BufferRoot::clone(CloneMapType& /*clone_map*/)
{
    throw BaseException("BufferRoot::clone()");
}

void BufferRoot::print(int depth, std::ostream& s) const
{
    for (const ASTNodeRef& def : top_level_defs)
    {
        def->print(depth + 1, s);
        s << "\n";
    }
}

// Definitions without a body (external wrappers, built-ins) have no source of their own and give
// a line feed, except a structure's constructor, which writes the structure's definition: the
// structure came from the buffer's text, and a text without it would not define the structure
// (nor its constructor and getters) when parsed again.
std::string BufferRoot::sourceString() const
{
    std::string text;
    for (const ASTNodeRef& def : top_level_defs)
    {
        if (def->node_type == NodeType::FunctionDefinition)
        {
            const FunctionDefinition& f = static_cast<const FunctionDefinition&>(*def);
            if (f.body.isNull())
            {
                if (f.builtin_impl.nonNull() && f.builtin_impl->kind == BuiltInKind::Constructor)
                    text += static_cast<const Constructor&>(*f.builtin_impl)
                                .struct_type->definitionString();
                text += "\n";
                continue;
            }
        }
        text += def->sourceString() + "\n\n";
    }
    return text;
}

RefPtr<Value> BufferRoot::exec(VMState& /*vmstate*/)
{
    return RefPtr<Value>();
}

TypeRef BufferRoot::type() const
{
    throw BaseException("root has no type.");
}

void BufferRoot::traverse(TraversalPayload& payload, NodeStack& stack)
{
    stack.clear();
    stack.push_back(this);
    for (size_t i = 0; i < top_level_defs.size(); ++i)
        top_level_defs[i]->traverse(payload, stack);
    stack.pop_back();
}

bool BufferRoot::isConstant() const
{
    return false;
}

llvm::Value* BufferRoot::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    return nullptr;
}

std::string BufferRoot::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    std::string text;
    for (const ASTNodeRef& def : top_level_defs)
        text += def->emitOpenCLC(params) + "\n";
    return text;
}

} // namespace Sorrel
