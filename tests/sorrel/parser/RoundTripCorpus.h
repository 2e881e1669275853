#pragma once

#include <string>
#include <vector>

namespace SorrelTest
{

// Sorrel programs that cover the grammar: each parses, and its source text parses back to the
// same tree.
const std::vector<std::string>& roundTripPrograms();

} // namespace SorrelTest
