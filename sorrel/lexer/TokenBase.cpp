/*
 * Turns punctuation and operator kind codes into printed names and token objects. Both entry
 * points test the kind against the same bounds before they touch the name table or the class
 * search, so those two steps can rely on a kind from 10 to 40.
 */
#include "sorrel/lexer/TokenBase.h"

namespace Sorrel
{

namespace
{

const int32_t first_punctuation_kind = 10;
const int32_t last_punctuation_kind = 40;

// The last six end in "_TOKEN": they are the names the language has always printed.
const char* const punctuation_names[last_punctuation_kind - first_punctuation_kind + 1] = {
    "COMMA",
    "OPEN_PARENTHESIS",
    "CLOSE_PARENTHESIS",
    "OPEN_BRACE",
    "CLOSE_BRACE",
    "OPEN_SQUARE_BRACKET",
    "CLOSE_SQUARE_BRACKET",
    "COLON",
    "RIGHT_ARROW",
    "EQUALS",
    "PLUS",
    "MINUS",
    "FORWARDS_SLASH",
    "BACK_SLASH",
    "ASTERISK",
    "LEFT_ANGLE_BRACKET",
    "RIGHT_ANGLE_BRACKET",
    "LESS_EQUAL",
    "GREATER_EQUAL",
    "DOUBLE_EQUALS",
    "NOT_EQUALS",
    "AND",
    "OR",
    "EXCLAMATION_MARK",
    "DOT",
    "QUESTION_MARK_TOKEN",
    "BITWISE_AND_TOKEN",
    "BITWISE_OR_TOKEN",
    "BITWISE_XOR_TOKEN",
    "LEFT_SHIFT_TOKEN",
    "RIGHT_SHIFT_TOKEN",
};

template <int32_t Kind> TokenBase* makeIfKind(int32_t kind, uint32_t char_index)
{
    if (kind == Kind)
        return new PunctuationToken<Kind>(char_index);
    // The test has to be if constexpr: a plain if would still instantiate Kind + 1 past the last
    // kind, and the templates would never end.
    if constexpr (Kind < last_punctuation_kind)
        return makeIfKind<Kind + 1>(kind, char_index);
    else
        return nullptr;
}

} // namespace

std::string tokenName(int32_t kind)
{
    if (kind < first_punctuation_kind || kind > last_punctuation_kind)
        return "[Unknown]";
    // Kind 39 reads index 29, "LEFT_SHIFT_TOKEN", so the table must stay in kind order.
    return punctuation_names[kind - first_punctuation_kind];
}

RefPtr<TokenBase> makeTokenObject(int32_t kind, uint32_t char_index)
{
    if (kind < first_punctuation_kind || kind > last_punctuation_kind)
        return RefPtr<TokenBase>();
    return makeIfKind<first_punctuation_kind>(kind, char_index);
}

} // namespace Sorrel
