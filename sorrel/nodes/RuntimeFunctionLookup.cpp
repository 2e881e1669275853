/*
 * Asks the Linker for the run-time functions that allocate and free strings, varrays and closures,
 * and stores them in the record code generation reads. The signature list and the assignments are
 * tied together only by position.
 */
#include "sorrel/nodes/RuntimeFunctionLookup.h"

#include "sorrel/nodes/Linker.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/ScalarTypes.h"

namespace Sorrel
{

std::vector<FunctionSignature> allocationAndFreeSignatures()
{
    const TypeRef i64 = new Int(64, true);
    return {FunctionSignature("allocateString", {new OpaqueType()}),
            FunctionSignature("freeString", {new String()}),
            FunctionSignature("allocateVArray", {i64, i64}),
            FunctionSignature("freeVArray", {new VArrayType(new Int(32, true))}),
            FunctionSignature("allocateClosure", {i64}),
            FunctionSignature("freeClosure", {makeBaseClosureType()})};
}

void findRuntimeFunctions(const Linker& linker, RuntimeFunctionSet& set)
{
    const std::vector<FunctionSignature> sigs = allocationAndFreeSignatures();
    // The index is the position in allocationAndFreeSignatures: 0 is allocateString, 1 freeString,
    // up to 5 for freeClosure. Reordering that list without these assignments would store
    // definitions in the wrong fields.
    auto find = [&](size_t i) { return linker.findMatchingFunctionSimple(sigs[i]).getPointer(); };
    set.allocate_string_def = find(0);
    set.free_string_def = find(1);
    set.allocate_varray_def = find(2);
    set.free_varray_def = find(3);
    set.allocate_closure_def = find(4);
    set.free_closure_def = find(5);
}

} // namespace Sorrel
