#pragma once

// What the files of LangParser share; nothing outside the parser includes it.

#include "sorrel/parser/LangParser.h"

#include <string>

namespace Sorrel
{
namespace ParserSupport
{

inline bool atEnd(const ParseInfo& p)
{
    return p.i >= p.tokens.size();
}

// The current token; only when not atEnd.
inline const TokenBase& current(const ParseInfo& p)
{
    return *p.tokens[p.i];
}

inline bool isToken(int32_t kind, const ParseInfo& p)
{
    return !atEnd(p) && current(p).kind == kind;
}

inline bool isIdentifier(const char* word, const ParseInfo& p)
{
    return isToken(IdentifierToken::KIND, p) &&
           static_cast<const IdentifierToken&>(current(p)).name == word;
}

// The current token's location; the invalid location after the last token.
inline SourceLocation currentLocation(const ParseInfo& p)
{
    return atEnd(p) ? SourceLocation() : SourceLocation(current(p).char_index, &p.buffer);
}

// Thrown when the parse would go deeper than LangParser::max_nesting_depth.
[[noreturn]] void throwTooDeep(const ParseInfo& p);

// One level deeper for as long as it lives.
class NestingLevel
{
public:
    explicit NestingLevel(ParseInfo& p_) : p(p_)
    {
        if (p.nesting_depth >= LangParser::max_nesting_depth)
            throwTooDeep(p);
        ++p.nesting_depth;
    }
    ~NestingLevel() { --p.nesting_depth; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;

private:
    ParseInfo& p;
};

// The links of an operator or postfix chain: each link, counted once its operands are read,
// makes the tree one level deeper for the links after it. All are undone when the chain's parse
// ends.
class ChainLevels
{
public:
    explicit ChainLevels(ParseInfo& p_) : p(p_) {}
    ~ChainLevels() { p.nesting_depth -= links; }
    ChainLevels(const ChainLevels&) = delete;
    ChainLevels& operator=(const ChainLevels&) = delete;

    void link()
    {
        if (p.nesting_depth >= LangParser::max_nesting_depth)
            throwTooDeep(p);
        ++p.nesting_depth;
        ++links;
    }

private:
    ParseInfo& p;
    int links = 0;
};

} // namespace ParserSupport
} // namespace Sorrel
