#include "sorrel/nodes/HeapPlacement.h"

#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/Type.h"

namespace Sorrel
{

namespace
{

bool isOrHolds(const Type& container, const Type& t)
{
    return sameType(container, t) || container.containsType(t);
}

} // namespace

bool mustAllocateOnHeap(const EmitLLVMCodeParams& params, const TypeRef& t)
{
    const TypeRef r = params.currently_building_func_def->returnType();
    if (r.isNull() || t.isNull())
        return true; // Unknown: the heap is the placement that is always sound.
    if (isOrHolds(*r, *t))
        return true;
    if (r->type_code != TypeCode::Function)
        return false;
    for (const TypeRef& c : params.currently_building_func_def->closure_captured_types)
        if (isOrHolds(*c, *t))
            return true;
    return false;
}

} // namespace Sorrel
