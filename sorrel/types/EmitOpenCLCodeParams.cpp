#include "sorrel/types/EmitOpenCLCodeParams.h"

namespace Sorrel
{

std::string makeModifiedName(const std::set<std::string>& names, const std::string& name)
{
    return names.count(name) != 0 ? name + "_MODIFIED_" : name;
}

} // namespace Sorrel
