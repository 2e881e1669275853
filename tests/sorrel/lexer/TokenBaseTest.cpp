/*
 * Pins down the numbering of token kinds, which ties together the text tokenName() gives, the
 * class makeTokenObject() builds and each class's KIND constant. Kinds 10 to 40 are punctuation
 * and operators, and both functions must cover that range without gaps. Literal and identifier
 * kinds lie below it; they get no name and no object here, because their tokens carry payloads and
 * are constructed directly.
 */
#include "sorrel/lexer/TokenBase.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

using namespace Sorrel;

TEST(TokenBaseTest, TokenNames)
{
    // Order matters: the entry at index i is the name of kind i + 10, so kind 18 reads names[8],
    // "RIGHT_ARROW".
    const char* const names[] = {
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
    for (int32_t kind = 10; kind <= 40; ++kind)
    {
        EXPECT_EQ(tokenName(kind), names[kind - 10]) << kind;
        // The length test must come first: size() is unsigned, so for "DOT" size() - 6 would wrap
        // round and compare() would throw std::out_of_range.
        const bool has_token_suffix =
            tokenName(kind).size() > 6 &&
            tokenName(kind).compare(tokenName(kind).size() - 6, 6, "_TOKEN") == 0;
        EXPECT_EQ(has_token_suffix, kind >= 35) << kind;
    }
    // 9 and 41 sit just outside the two ends of the named range.
    for (int32_t kind : {0, 1, 2, 3, 4, 5, 6, 9, 41, -1, 1000})
        EXPECT_EQ(tokenName(kind), "[Unknown]") << kind;
}

namespace
{

// The typeid comparison demands the exact class, where a dynamic_cast would also accept a derived
// one.
template <class Token> void expectMadeAs(int32_t kind)
{
    const RefPtr<TokenBase> token = makeTokenObject(kind, 1234);
    // A failed ASSERT returns from this helper only, which stops the dereferences below from
    // touching null while the caller goes on to its next kind.
    ASSERT_TRUE(token.nonNull()) << kind;
    const TokenBase* made = token.getPointer();
    EXPECT_EQ(typeid(*made), typeid(Token)) << kind;
    EXPECT_EQ(token->kind, kind);
    EXPECT_EQ(Token::KIND, kind);
    EXPECT_EQ(token->char_index, 1234u);
}

} // namespace

TEST(TokenBaseTest, MakeTokenObjectMakesThePunctuationClasses)
{
    expectMadeAs<COMMA_Token>(10);
    expectMadeAs<OPEN_PARENTHESIS_Token>(11);
    expectMadeAs<CLOSE_PARENTHESIS_Token>(12);
    expectMadeAs<OPEN_BRACE_Token>(13);
    expectMadeAs<CLOSE_BRACE_Token>(14);
    expectMadeAs<OPEN_SQUARE_BRACKET_Token>(15);
    expectMadeAs<CLOSE_SQUARE_BRACKET_Token>(16);
    expectMadeAs<COLON_Token>(17);
    expectMadeAs<RIGHT_ARROW_Token>(18);
    expectMadeAs<EQUALS_Token>(19);
    expectMadeAs<PLUS_Token>(20);
    expectMadeAs<MINUS_Token>(21);
    expectMadeAs<FORWARDS_SLASH_Token>(22);
    expectMadeAs<BACK_SLASH_Token>(23);
    expectMadeAs<ASTERISK_Token>(24);
    expectMadeAs<LEFT_ANGLE_BRACKET_Token>(25);
    expectMadeAs<RIGHT_ANGLE_BRACKET_Token>(26);
    expectMadeAs<LESS_EQUAL_Token>(27);
    expectMadeAs<GREATER_EQUAL_Token>(28);
    expectMadeAs<DOUBLE_EQUALS_Token>(29);
    expectMadeAs<NOT_EQUALS_Token>(30);
    expectMadeAs<AND_Token>(31);
    expectMadeAs<OR_Token>(32);
    expectMadeAs<EXCLAMATION_MARK_Token>(33);
    expectMadeAs<DOT_Token>(34);
    expectMadeAs<QUESTION_MARK_Token>(35);
    expectMadeAs<BITWISE_AND_Token>(36);
    expectMadeAs<BITWISE_OR_Token>(37);
    expectMadeAs<BITWISE_XOR_Token>(38);
    expectMadeAs<LEFT_SHIFT_Token>(39);
    expectMadeAs<RIGHT_SHIFT_Token>(40);
}

TEST(TokenBaseTest, MakeTokenObjectHoldsItsTokenOnce)
{
    const RefPtr<TokenBase> arrow = makeTokenObject(18, 7);
    ASSERT_NE(dynamic_cast<RIGHT_ARROW_Token*>(arrow.getPointer()), nullptr);
    EXPECT_EQ(arrow->char_index, 7u);
    // A count of 1 means the returned RefPtr is the sole holder, so the token dies with it.
    EXPECT_EQ(arrow->getRefCount(), 1);

    // Kinds outside the punctuation range yield a null RefPtr rather than an exception, so callers
    // have to test the result.
    for (int32_t kind : {0, 1, 2, 3, 4, 5, 6, 9, 41, -1})
        EXPECT_TRUE(makeTokenObject(kind, 0).isNull()) << kind;
}

TEST(TokenBaseTest, LiteralTokensHoldTheirPayloads)
{
    // Value and signedness are stored independently: -5 stays -5 although is_signed is false.
    const RefPtr<IntLiteralToken> i = new IntLiteralToken(-5, 16, false, 3);
    EXPECT_EQ(i->kind, IntLiteralToken::KIND);
    EXPECT_EQ(i->value, -5);
    EXPECT_EQ(i->num_bits, 16);
    EXPECT_FALSE(i->is_signed);
    EXPECT_EQ(i->char_index, 3u);

    const RefPtr<FloatLiteralToken> f = new FloatLiteralToken(0.25, 'd', 9);
    EXPECT_EQ(f->kind, 0);
    EXPECT_EQ(f->value, 0.25);
    EXPECT_EQ(f->suffix, 'd');

    // The explicit length 3 keeps the embedded null; built from the bare literal, the string would
    // end after "a".
    const RefPtr<StringLiteralToken> s = new StringLiteralToken(std::string("a\0b", 3), 0);
    EXPECT_EQ(s->kind, 3);
    EXPECT_EQ(s->value, std::string("a\0b", 3));
    EXPECT_EQ(CharLiteralToken::KIND, 4);
    EXPECT_EQ(IdentifierToken::KIND, 5);
    EXPECT_EQ(BoolLiteralToken::KIND, 2);
}
