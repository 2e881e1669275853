/*
 * Builds a signature's readable text and derives the identifier from it, so two signatures with
 * equal texts share one mangled name.
 */
#include "sorrel/types/FunctionSignature.h"

#include "sorrel/base/Identifiers.h"

namespace Sorrel
{

std::string FunctionSignature::toString() const
{
    std::string s = name + "(";
    for (size_t i = 0; i < param_types.size(); ++i)
    {
        if (i > 0)
            s += ", ";
        s += param_types[i]->toString();
    }
    return s + ")";
}

std::string FunctionSignature::mangledName() const
{
    return makeIdentifierSafe(toString());
}

} // namespace Sorrel
