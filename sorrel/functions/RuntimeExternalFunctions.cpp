/*
 * Turns the run time's table of function descriptions into the ExternalFunction objects that make
 * them callable from Sorrel code. Each table entry yields one object, in table order, with its
 * argument and result tags mapped to Sorrel types by a single switch.
 */
#include "sorrel/functions/RuntimeExternalFunctions.h"

#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/values/RuntimeFunctions.h"

namespace Sorrel
{

namespace
{

TypeRef typeOf(Runtime::RuntimeType t)
{
    switch (t)
    {
    case Runtime::RuntimeType::Opaque:
        return new OpaqueType();
    case Runtime::RuntimeType::Int:
        return new Int(32, true);
    case Runtime::RuntimeType::Int64:
        return new Int(64, true);
    case Runtime::RuntimeType::String:
        return new String();
    case Runtime::RuntimeType::Char:
        return new CharType();
    case Runtime::RuntimeType::VArrayOfInt:
        return new VArrayType(new Int(32, true));
    case Runtime::RuntimeType::BaseClosure:
        break;
    }
    // A tag without a case of its own also ends up here, so a new RuntimeType needs a case above
    // or it is typed as a closure.
    return makeBaseClosureType();
}

} // namespace

std::vector<RefPtr<ExternalFunction>> makeRuntimeExternalFunctions()
{
    std::vector<RefPtr<ExternalFunction>> funcs;
    for (const Runtime::RuntimeFunctionInfo& f : Runtime::runtimeFunctions())
    {
        std::vector<TypeRef> params;
        for (Runtime::RuntimeType t : f.arg_types)
            params.push_back(typeOf(t));
        funcs.push_back(new ExternalFunction(f.native, f.interpreted,
                                             FunctionSignature(f.name, params),
                                             typeOf(f.result_type), f.noalias_result));
    }
    return funcs;
}

} // namespace Sorrel
