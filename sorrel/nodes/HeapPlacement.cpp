/*
 * Decides by type whether a value made by the function being built needs the heap, and writes the
 * header words of heap objects. The decision reads the return type and, for a closure, its
 * captured types.
 */
#include "sorrel/nodes/HeapPlacement.h"

#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/NamedMetadata.h"
#include "sorrel/types/Type.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>

namespace Sorrel
{

namespace
{

// One direction only: t inside the container counts, the container inside t does not.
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
    // Reached only when a function value is returned, which can carry t out in its captured
    // variables although its type does not show t.
    for (const TypeRef& c : params.currently_building_func_def->closure_captured_types)
        if (isOrHolds(*c, *t))
            return true;
    return false;
}

void emitHeaderWordStore(EmitLLVMCodeParams& params, llvm::StructType* object_type,
                         llvm::Value* object, unsigned field, const char* name, uint64_t word,
                         const std::string& comment)
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Value* ptr = builder.CreateConstInBoundsGEP2_32(object_type, object, 0, field, name);
    llvm::StoreInst* store =
        builder.CreateStore(llvm::ConstantInt::get(builder.getInt64Ty(), word), ptr);
    addNamedMetadata(params, store, comment);
}

} // namespace Sorrel
