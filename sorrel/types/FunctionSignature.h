#pragma once

#include "sorrel/types/Type.h"
#include "sorrel/types/TypeOrder.h"

#include <string>
#include <vector>

namespace Sorrel
{

// A function's name with its parameter types in order: the key under which the Linker finds
// definitions. A plain value, copied freely; the types are shared.
class FunctionSignature
{
public:
    FunctionSignature() = default;
    FunctionSignature(const std::string& name_, const std::vector<TypeRef>& param_types_)
        : name(name_), param_types(param_types_)
    {
    }

    // name + "(" + the types' texts joined with ", " + ")": "f(float, int)", "g()".
    std::string toString() const;

    // toString made identifier-safe (f_float__int_, g__): the function's name in LLVM, in
    // OpenCL C and in the JIT's symbol table.
    std::string mangledName() const;

    std::string name;
    std::vector<TypeRef> param_types;
};

// The order of signatures: the names byte by byte (a prefix first), then fewer parameters
// first, then the first position whose types differ under lessThan. Two signatures whose types
// differ only where lessThan looks not (the names of generic parameters) are one key.
// Allocates nothing.
inline bool operator<(const FunctionSignature& a, const FunctionSignature& b)
{
    const int by_name = a.name.compare(b.name);
    if (by_name != 0)
        return by_name < 0;
    if (a.param_types.size() != b.param_types.size())
        return a.param_types.size() < b.param_types.size();
    for (size_t i = 0; i < a.param_types.size(); ++i)
        if (const int c = compareTypes(*a.param_types[i], *b.param_types[i]))
            return c < 0;
    return false;
}

} // namespace Sorrel
