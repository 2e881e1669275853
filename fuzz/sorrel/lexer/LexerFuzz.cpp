// Lexes arbitrary bytes as Sorrel source. The lexer may refuse them only with a LexerExcep whose
// message ends in the position text of the buffer; whatever it made stays behind the tokens that
// were already in the list, in order, with indices inside the text. A text that lexes cleanly
// lexes to the same tokens with a blank after it.

#include "sorrel/base/SourceBuffer.h"
#include "sorrel/lexer/Lexer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Sorrel;

namespace
{

bool lex(const std::string& text, TokenList& tokens)
{
    const RefPtr<SourceBuffer> buffer = new SourceBuffer("fuzz", text);
    try
    {
        Lexer::process(*buffer, tokens);
        return true;
    }
    catch (const LexerExcep& e)
    {
        const std::string& m = e.what();
        const size_t context = m.find("\nfuzz, line ");
        if (context == std::string::npos || m.back() != '^')
            abort();
        return false;
    }
}

bool sameToken(const TokenBase& a, const TokenBase& b)
{
    if (a.kind != b.kind || a.char_index != b.char_index)
        return false;
    if (const auto* x = dynamic_cast<const FloatLiteralToken*>(&a))
    {
        const auto& y = dynamic_cast<const FloatLiteralToken&>(b);
        return (x->value == y.value || (x->value != x->value && y.value != y.value)) &&
               x->suffix == y.suffix;
    }
    if (const auto* x = dynamic_cast<const IntLiteralToken*>(&a))
    {
        const auto& y = dynamic_cast<const IntLiteralToken&>(b);
        return x->value == y.value && x->num_bits == y.num_bits && x->is_signed == y.is_signed;
    }
    if (const auto* x = dynamic_cast<const BoolLiteralToken*>(&a))
        return x->value == dynamic_cast<const BoolLiteralToken&>(b).value;
    if (const auto* x = dynamic_cast<const StringLiteralToken*>(&a))
        return x->value == dynamic_cast<const StringLiteralToken&>(b).value;
    if (const auto* x = dynamic_cast<const CharLiteralToken*>(&a))
        return x->value == dynamic_cast<const CharLiteralToken&>(b).value;
    if (const auto* x = dynamic_cast<const IdentifierToken*>(&a))
        return x->name == dynamic_cast<const IdentifierToken&>(b).name;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    TokenList tokens;
    tokens.push_back(makeTokenObject(COMMA_Token::KIND, 4000000000u));
    const bool clean = lex(text, tokens);

    if (tokens.empty() || tokens[0]->char_index != 4000000000u)
        abort();
    uint32_t previous = 0;
    for (size_t i = 1; i < tokens.size(); ++i)
    {
        const TokenBase& t = *tokens[i];
        // "^" as the last byte records the index just past it.
        if (t.char_index < previous || t.char_index > size)
            abort();
        previous = t.char_index;
        if (!(t.kind >= 0 && t.kind <= 5) && makeTokenObject(t.kind, 0).isNull())
            abort();
        if (t.getRefCount() != 1)
            abort();
    }

    if (clean)
    {
        TokenList again;
        again.push_back(tokens[0]);
        if (!lex(text + " ", again) || again.size() != tokens.size())
            abort();
        for (size_t i = 1; i < tokens.size(); ++i)
            if (!sameToken(*tokens[i], *again[i]))
                abort();
    }
    return 0;
}
