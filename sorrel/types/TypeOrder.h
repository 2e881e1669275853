#pragma once

#include "sorrel/types/Type.h"

namespace Sorrel
{

// The order of types in three-way form: negative when a orders before b, 0 when they are the
// same type, positive when after. Every class's lessThan is compareTypes(*this, other) < 0: one
// walk of both types decides, where lessThan in both directions at every level of nesting would
// take time exponential in the depth. Allocates nothing.
//
// By type code first; then Int by signedness (unsigned first) and width; arrays and vectors by
// their counts, then their element types; varrays by their element types; maps by key, then
// value; tuples and sums by their numbers of types, then lexicographically; function types by
// return type, then number of arguments, then the arguments; structures and forward references
// by name alone. All other classes of one code are one type.
int compareTypes(const Type& a, const Type& b);

} // namespace Sorrel
