#pragma once

// What the parser tests share: lexing and parsing a text, and dumps that compare across runs.

#include "sorrel/base/SourceBuffer.h"
#include "sorrel/lexer/Lexer.h"
#include "sorrel/parser/LangParser.h"

#include <memory>
#include <string>
#include <vector>

namespace SorrelTest
{

// One parsed buffer: the buffer and its tokens outlive the tree, which points into them.
struct ParsedBuffer
{
    RefPtr<Sorrel::SourceBuffer> buffer;
    Sorrel::TokenList tokens;
    RefPtr<Sorrel::BufferRoot> root;
};

// The buffers of one compilation, parsed in turn by one parser.
class Compilation
{
public:
    explicit Compilation(bool floating_point_literals_default_to_double = false,
                         bool real_is_double = false)
        : parser(floating_point_literals_default_to_double, real_is_double)
    {
    }

    // Lexes and parses one more buffer, named "buf" unless given; throws what they throw.
    const ParsedBuffer& parse(const std::string& source, const std::string& name = "buf");

    Sorrel::LangParser parser;
    Sorrel::NamedTypesMap named_types;
    std::vector<RefPtr<Sorrel::StructureType>> structure_types;
    int32_t order_number = 0;
    std::vector<std::unique_ptr<ParsedBuffer>> buffers;
};

// The dump of a node with the addresses it prints replaced by "@1", "@2", ... in order of first
// appearance.
std::string dumpOf(const Sorrel::ASTNode& node);

// dumpOf with the generated names of anonymous functions replaced by "anon_func_#1", ... in order
// of first appearance: their numbers are token indices, which a reprinted text shifts.
std::string shapeDumpOf(const Sorrel::ASTNode& node);

// The dump of the one buffer the text is, "-- source:\n" and its source text; or "error: " + the
// message of what lexing or parsing threw (Sorrel::BaseException).
std::string parseOutcome(const std::string& source,
                         bool floating_point_literals_default_to_double = false,
                         bool real_is_double = false);

} // namespace SorrelTest
