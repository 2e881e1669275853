#pragma once

#include "sorrel/types/Type.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace Sorrel
{

// What the OpenCL C emission of one program hands to every node's emitOpenCLC.
struct EmitOpenCLCodeParams
{
    // Definitions placed ahead of the functions: constant arrays, generated helper functions.
    std::string file_scope_code;
    // The open statement blocks, a stack: the last receives the statements an expression needs
    // before it.
    std::vector<std::string> blocks;
    // The tuple types whose OpenCL C structures must be defined.
    TypeSet tuple_types;
    // Names that OpenCL C reserves; makeModifiedName gives them the suffix "_MODIFIED_".
    std::set<std::string> names_to_rename;
    // For unique names ("tuple_", "if_res_", ...): read, then incremented.
    int32_t uid = 0;
    // Whether to write comments, and the assertions of element indices.
    bool opencl_comments = false;
    bool opencl_bounds_asserts = false;
    // Kept for the node emitters; the program's writer does not read it.
    std::vector<std::string> file_scope_definitions;
};

// name + "_MODIFIED_" when the set holds the name, else the name.
std::string makeModifiedName(const std::set<std::string>& names, const std::string& name);

// The words that OpenCL C reserves (keywords, qualifiers, built-in type names and the vector
// types of its ten scalar types), which a program's identifiers may not be in OpenCL C.
const std::set<std::string>& openCLReservedWords();

} // namespace Sorrel
