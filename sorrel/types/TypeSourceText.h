#pragma once

#include "sorrel/types/Type.h"

#include <string>

namespace Sorrel
{

// The type as source text that the parser reads back as the same type. toString writes the
// alternatives of a sum type with " | " and closes nested argument lists with ">>", which the
// parser reads as "||" and a shift token: here they are "||" and "> >".
std::string typeSourceString(const Type& type);

} // namespace Sorrel
