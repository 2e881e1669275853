#pragma once

#include "sorrel/ast/ASTNode.h"
#include "sorrel/lexer/TokenBase.h"
#include "sorrel/types/StructureType.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace Sorrel
{

class SourceBuffer;

// The structures defined so far in a compilation, by name: read and extended by every buffer
// the compilation parses.
typedef std::map<std::string, RefPtr<StructureType>> NamedTypesMap;

// The state of one LangParser::parseBuffer: the buffer's tokens and the one index into them,
// the caller's structures, the top-level list being filled, the order number of the item being
// parsed and the generic type parameters in scope.
struct ParseInfo
{
    ParseInfo(const TokenList& tokens_, const SourceBuffer& buffer_, NamedTypesMap& named_types_,
              std::vector<ASTNodeRef>& top_level_defs_, int32_t order_number_)
        : tokens(tokens_), buffer(buffer_), named_types(named_types_),
          top_level_defs(top_level_defs_), order_number(order_number_)
    {
    }

    void clearTypeParams()
    {
        type_param_names.clear();
        type_param_indices.clear();
    }
    void addTypeParam(const std::string& name)
    {
        type_param_indices.emplace(name, static_cast<int32_t>(type_param_names.size()));
        type_param_names.push_back(name);
    }

    const TokenList& tokens;
    const SourceBuffer& buffer;
    uint32_t i = 0;
    NamedTypesMap& named_types;
    std::vector<ASTNodeRef>& top_level_defs;
    int32_t order_number;
    // In declaration order; the index finds the first of equal names without a search, so that
    // a function of many type parameters parses in linear time.
    std::vector<std::string> type_param_names;
    std::unordered_map<std::string, int32_t> type_param_indices;

    // How deep the parse is nested (LangParser::max_nesting_depth); -1 outside any item.
    int nesting_depth = -1;

    // An expression already read from token memo_start up to memo_end, kept for the one re-read
    // the grammar makes of it: a parenthesised start of an if condition, and a bracket after an
    // expression that turns out to open a literal, are read once to decide and then again from
    // the bracket. Reading them twice would cost time exponential in their nesting.
    ASTNodeRef memo_node;
    uint32_t memo_start = 0;
    uint32_t memo_end = 0;
};

} // namespace Sorrel
