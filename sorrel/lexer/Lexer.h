#pragma once

#include "sorrel/base/BaseException.h"
#include "sorrel/lexer/TokenBase.h"

namespace Sorrel
{

class SourceBuffer;

// A lexical error: the error text followed directly by the buffer's position text at the byte
// concerned (at most the last byte of the text).
class LexerExcep : public BaseException
{
public:
    explicit LexerExcep(std::string message) : BaseException(std::move(message)) {}
};

// The lexical grammar of Sorrel: white space, "#" comments, identifiers and the words true and
// false, integer and real literals with their suffixes, string and character literals with
// their escapes, punctuation and operators.
//
// Most tokens record the index of their first byte; "^", "!", "!=", "&", "&&", "=", "==", "<"
// and ">" record the byte after their first, "<=", "<<", ">=" and ">>" the byte after their
// second. The parser's positions and carets are built on these indices.
//
// A "-" directly followed by a digit is always the sign of a number ("x-1" is x and -1).
// Hexadecimal literals keep only their low 32 bits, as the language always has.
class Lexer
{
public:
    // Appends the tokens of the buffer's whole text to tokens, after those already there.
    // Stops at the first error with a LexerExcep; the tokens made before it stay in the list.
    // One pass, with a few bytes of look-ahead; one allocation per token (and one for a string
    // literal's text when it is longer than the short-string buffer).
    static void process(const SourceBuffer& buffer, TokenList& tokens);
};

} // namespace Sorrel
