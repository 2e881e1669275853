/*
 * Copies and prints a variable together with what it is bound to. The binding type decides which
 * of the pointers and indices carry meaning, and printing follows only those.
 */
#include "sorrel/nodes/Variable.h"

#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/NodeText.h"

namespace Sorrel
{

ASTNodeRef Variable::clone(CloneMapType& clone_map)
{
    Variable* copy = new Variable(name, location);
    // Holds the copy by reference count while its fields are filled in.
    const ASTNodeRef ref = copy;
    // The binding is copied as it stands, so a cloned variable still points at the original let or
    // function until the UpdateClonedReferences pass redirects it.
    copy->binding_type = binding_type;
    copy->bound_function = bound_function;
    copy->bound_let_node = bound_let_node;
    copy->bound_named_constant = bound_named_constant;
    copy->arg_index = arg_index;
    copy->free_index = free_index;
    copy->let_var_index = let_var_index;
    return recordClone(clone_map, this, ref);
}

void Variable::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Var '" << name << "' (" << NodeText::addressText(this) << "), free_index: " << free_index
      << " ";
    switch (binding_type)
    {
    case bound_to_let:
        s << "bound to let node: " << NodeText::addressText(bound_let_node)
          << ", let_var_index=" << let_var_index << "\n";
        break;
    case bound_to_arg:
        s << "bound to arg, function: " << NodeText::addressText(bound_function) << " ("
          << bound_function->signature.name << "), index=" << arg_index << "\n";
        break;
    case bound_to_function:
        s << "bound to global function: " << NodeText::addressText(bound_function) << " ("
          << bound_function->signature.name << ")\n";
        break;
    case bound_to_named_constant:
        s << "bound to named constant: " << NodeText::addressText(bound_named_constant) << "\n";
        break;
    default:
        s << "unbound\n";
    }
}

std::string Variable::sourceString() const
{
    return name;
}

} // namespace Sorrel
