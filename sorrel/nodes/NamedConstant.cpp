#include "sorrel/nodes/NamedConstant.h"

#include "sorrel/nodes/NodeText.h"
#include "sorrel/types/TypeSourceText.h"

namespace Sorrel
{

ASTNodeRef NamedConstant::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this,
                       new NamedConstant(location, declared_type, name,
                                         value_expr->clone(clone_map), order_number));
}

void NamedConstant::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Named constant.  name='" << name << "'\n";
    printMargin(depth, s);
    value_expr->print(depth + 1, s);
}

// With the declared type in front when there is one: the type decides the value's coercion and
// check, so the text must keep it to mean the same when parsed again.
std::string NamedConstant::sourceString() const
{
    const std::string type_text =
        declared_type.nonNull() ? typeSourceString(*declared_type) + " " : std::string();
    return type_text + name + " = " + value_expr->sourceString();
}

} // namespace Sorrel
