#include "sorrel/builtins/BuiltInSupport.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/EmitLLVMCodeParams.h"

// The built-ins sit below the nodes and know the definition being built only by a declared
// pointer: its position text comes from here.

namespace Sorrel
{

std::string BuiltInSupport::buildingFunctionPositionText(const EmitLLVMCodeParams& params)
{
    if (params.currently_building_func_def == nullptr)
        return std::string();
    return errorContextOfFunction(*params.currently_building_func_def);
}

} // namespace Sorrel
