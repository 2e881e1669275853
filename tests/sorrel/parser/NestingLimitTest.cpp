// The nesting limit of the parser: every nested form is accepted to LangParser::max_nesting_depth
// levels and refused one level deeper with the position text of where the limit was reached,
// and very deep input fails quickly and without exhausting the stack.
#include "tests/sorrel/parser/ParserTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace Sorrel;
using SorrelTest::Compilation;

namespace
{

const int limit = LangParser::max_nesting_depth;

std::string repeat(const std::string& s, int n)
{
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The message of what parsing the text throws, or "no error".
std::string failure(const std::string& source)
{
    try
    {
        Compilation c;
        c.parse(source);
        return "no error";
    }
    catch (const BaseException& e)
    {
        return e.what();
    }
}

const std::string too_deep = "Too deeply nested: more than 256 levels.";
const std::string in_f = "Error occurred while parsing function 'f': ";

struct NestedForm
{
    const char* name;
    // The text nested n levels deep.
    std::function<std::string(int)> text;
};

// Each form at depth n is n levels below the body or value of its item (level 0).
const NestedForm forms[] = {
    {"Parentheses", [](int n) { return "def f() int : " + repeat("(", n) + "1" + repeat(")", n); }},
    {"UnaryMinus", [](int n) { return "def f(int x) int : " + repeat("-", n) + "x"; }},
    {"Negation", [](int n) { return "def f(bool x) bool : " + repeat("!", n) + "x"; }},
    {"LetValues",
     [](int n) { return "def f() int : " + repeat("let a = ", n) + "1" + repeat(" in a", n); }},
    {"LetBodies", [](int n) { return "def f() int : " + repeat("let a = 1 in ", n) + "a"; }},
    {"IfBranches", [](int n)
     { return "def f(bool c) int : " + repeat("if c then ", n) + "1" + repeat(" else 2", n); }},
    {"ConditionalOperators",
     [](int n) { return "def f(bool c) int : " + repeat("c ? ", n) + "1" + repeat(" : 2", n); }},
    {"AnonymousFunctions", [](int n) { return "def f() : " + repeat("\\(int x) : ", n) + "1"; }},
    {"CallArguments",
     [](int n) { return "def f() int : " + repeat("g(", n) + "1" + repeat(")", n); }},
    {"BracketLiterals",
     [](int n) { return "def f() : " + repeat("[", n) + "1" + repeat("]a", n); }},
    {"AdditionChain", [](int n) { return "def f(int x) int : x" + repeat(" + x", n); }},
    {"AndChain", [](int n) { return "def f(bool x) bool : x" + repeat(" && x", n); }},
    {"CallChain", [](int n) { return "def f() int : g" + repeat("(1)", n); }},
    {"FieldChain", [](int n) { return "def f(S s) int : s" + repeat(".x", n); }},
    {"SubscriptChain", [](int n) { return "def f(S m) int : m" + repeat("[0]", n); }},
    {"TypeArguments", [](int n)
     { return "def f(" + repeat("array<", n) + "int" + repeat(", 1> ", n) + "a) int : 1"; }},
    {"NamedConstant", [](int n) { return "k = " + repeat("(", n) + "1" + repeat(")", n); }},
};

class NestingLimitTest : public ::testing::TestWithParam<NestedForm>
{
};

TEST_P(NestingLimitTest, AcceptedToTheLimitRefusedBeyond)
{
    const NestedForm& form = GetParam();
    EXPECT_EQ(failure(form.text(limit)), "no error");
    const std::string message = failure(form.text(limit + 1));
    EXPECT_NE(message.find(too_deep + "\nbuf, line 1:\n"), std::string::npos) << message;
}

TEST_P(NestingLimitTest, VeryDeepInputFailsQuickly)
{
    const NestedForm& form = GetParam();
    const std::string text = form.text(100000);
    const auto start = std::chrono::steady_clock::now();
    const std::string message = failure(text);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(message.find(too_deep), std::string::npos) << message.substr(0, 200);
    // Mostly lexing, under the sanitizers; reading each level twice would take years.
    EXPECT_LT(seconds, 10.0);
}

INSTANTIATE_TEST_SUITE_P(Forms, NestingLimitTest, ::testing::ValuesIn(forms),
                         [](const ::testing::TestParamInfo<NestedForm>& info)
                         { return std::string(info.param.name); });

// The position text is that of the token at which the limit was passed: the 258th "(" of 257,
// where the parse would enter level 257.
TEST(NestingLimit, PositionTextOfTheTooDeepToken)
{
    const std::string text =
        "def f() int : " + repeat("(", limit + 1) + "1" + repeat(")", limit + 1);
    RefPtr<SourceBuffer> buffer = new SourceBuffer("buf", text);
    EXPECT_EQ(failure(text),
              in_f + too_deep + errorContextString(*buffer, static_cast<uint32_t>(14 + limit + 1)));
}

TEST(NestingLimit, HundredThousandParentheses)
{
    const std::string text = "def f() int : " + repeat("(", 100000) + "1" + repeat(")", 100000);
    RefPtr<SourceBuffer> buffer = new SourceBuffer("buf", text);
    EXPECT_EQ(failure(text),
              in_f + too_deep + errorContextString(*buffer, static_cast<uint32_t>(14 + limit + 1)));
}

// Levels are counted from each top-level item, so many deep items in a row are accepted.
TEST(NestingLimit, EachItemStartsAtLevelZero)
{
    const std::string item = "(" + repeat("(", limit - 1) + "1" + repeat(")", limit) + "\n";
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "def f" + std::to_string(i) + "() int : " + item;
    EXPECT_EQ(failure(text), "no error");
}

// The conditional forms read a parenthesised start or a bracket after an expression twice; the
// second reading reuses the first, so nesting them costs linear time.
TEST(NestingLimit, RereadFormsTakeLinearTime)
{
    const int n = limit / 2 - 2;
    const std::string conditions =
        "def f(bool c) int : " + repeat("if (", n) + "c" + repeat(") 1 else 2", n);
    const std::string literals =
        "def f(bool c) array<int, 1> : " + repeat("if c [", n) + "1" + repeat("]a else [2]a", n);
    for (const std::string& text : {conditions, literals})
    {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(failure(text), "no error");
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  5.0);
    }
}

} // namespace
