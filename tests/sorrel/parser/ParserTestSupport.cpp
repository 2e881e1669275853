/*
 * Parses test sources and turns the resulting trees into text that can be compared between runs.
 * Parsing keeps each buffer and its tokens alive beside the tree; the dumps print a node, then
 * renumber whatever varies from run to run, addresses first and generated function names on top of
 * that.
 */
#include "tests/sorrel/parser/ParserTestSupport.h"

#include <map>
#include <regex>
#include <sstream>

using namespace Sorrel;

namespace SorrelTest
{

const ParsedBuffer& Compilation::parse(const std::string& source, const std::string& name)
{
    std::unique_ptr<ParsedBuffer> parsed(new ParsedBuffer());
    parsed->buffer = new SourceBuffer(name, source);
    Lexer::process(*parsed->buffer, parsed->tokens);
    parsed->root = parser.parseBuffer(parsed->tokens, *parsed->buffer, named_types, structure_types,
                                      order_number);
    // Reached only if lexing and parsing did not throw. The vector holds pointers, so the returned
    // reference stays valid when later calls make it grow.
    buffers.push_back(std::move(parsed));
    return *buffers.back();
}

namespace
{

// Each distinct match of the pattern replaced by prefix + its ordinal of first appearance.
std::string numberMatches(const std::string& text, const std::regex& pattern,
                          const std::string& prefix, const std::string& suffix)
{
    std::map<std::string, int> ordinals;
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
    {
        out.append(last, text.cbegin() + it->position(0));
        // The size is read before insertion, so the first key gets 1; a repeated key keeps its
        // number. Keys A, B, A give 1, 2, 1.
        const auto found = ordinals.emplace(it->str(1), static_cast<int>(ordinals.size()) + 1);
        out += prefix + std::to_string(found.first->second) + suffix;
        last = text.cbegin() + it->position(0) + it->length(0);
    }
    out.append(last, text.cend());
    return out;
}

} // namespace

std::string dumpOf(const ASTNode& node)
{
    std::ostringstream s;
    node.print(0, s);
    // Needs 6 to 16 upper-case hex digits in parentheses, so "(12345)" is left alone.
    static const std::regex address("\\(([0-9A-F]{6,16})\\)");
    return numberMatches(s.str(), address, "(@", ")");
}

std::string shapeDumpOf(const ASTNode& node)
{
    static const std::regex anon("(anon_func_[0-9]+(_[0-9]+)?)");
    return numberMatches(dumpOf(node), anon, "anon_func_#", "");
}

std::string parseOutcome(const std::string& source, bool floating_point_literals_default_to_double,
                         bool real_is_double)
{
    try
    {
        Compilation c(floating_point_literals_default_to_double, real_is_double);
        // The tree points into buffers owned by c, so the text must be built before c goes out of
        // scope.
        const BufferRoot& root = *c.parse(source).root;
        return dumpOf(root) + "-- source:\n" + root.sourceString();
    }
    catch (const BaseException& e)
    {
        return "error: " + e.what();
    }
}

} // namespace SorrelTest
