/*
 * Turns the rows of vslBuiltInRows into the external functions a shader VM is built with. Both
 * calling forms of a row go into one ExternalFunction, and its type codes are looked up in an
 * array of type objects. The caller chooses the type that stands for env.
 */
#include "renderer/shaders/VSLBuiltIns.h"

#include "renderer/shaders/VSLTypes.h"

#include "sorrel/types/FunctionSignature.h"
#include "sorrel/types/ScalarTypes.h"

void addVSLBuiltInFunctionsWithEnv(std::vector<RefPtr<Sorrel::ExternalFunction>>& functions,
                                   const Sorrel::TypeRef& env_type)
{
    // One object per type for the whole table, in VSLType's order.
    const Sorrel::TypeRef types[] = {makeFloatType(),
                                     new Sorrel::Int(32, true),
                                     new Sorrel::Int(64, true),
                                     makeBoolType(),
                                     makeVec2Type(),
                                     makeVec3Type(),
                                     makeVec4Type(),
                                     makeMat2x2Type(),
                                     makeMat3x3Type(),
                                     env_type};
    for (const VSLBuiltInRow& r : vslBuiltInRows())
    {
        std::vector<Sorrel::TypeRef> params;
        params.reserve(r.arg_types.size());
        // The enum value is the index, so a new enumerator needs its entry at the same place in
        // types.
        for (VSLType t : r.arg_types)
            params.push_back(types[static_cast<int>(t)]);
        // Rows that share a name, such as "print", differ only by the parameter types in their
        // signatures.
        functions.push_back(new Sorrel::ExternalFunction(
            r.native, r.interpreted, Sorrel::FunctionSignature(r.name, params),
            types[static_cast<int>(r.result_type)], /*returns_new_allocation=*/false));
    }
}

void addVSLBuiltInFunctions(Sorrel::VMConstructionArgs& args)
{
    addVSLBuiltInFunctionsWithEnv(args.host_functions, new Sorrel::OpaqueType());
}
