// The forms of LangParser besides the operator levels: let blocks (the entry of every
// expression), literals, tuples, square-bracket literals, the three forms of if and anonymous
// functions.

#include "sorrel/parser/LangParser.h"

#include "sorrel/base/SourceBuffer.h"
#include "sorrel/nodes/ArrayLiteral.h"
#include "sorrel/nodes/BoolLiteral.h"
#include "sorrel/nodes/CharLiteral.h"
#include "sorrel/nodes/DoubleLiteral.h"
#include "sorrel/nodes/FloatLiteral.h"
#include "sorrel/nodes/IfExpression.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/LetBlock.h"
#include "sorrel/nodes/StringLiteral.h"
#include "sorrel/nodes/TupleLiteral.h"
#include "sorrel/nodes/VArrayLiteral.h"
#include "sorrel/nodes/VectorLiteral.h"
#include "sorrel/parser/ParserSupport.h"
#include "sorrel/types/ScalarTypes.h"

#include "foundation/StringUtils.h"
#include "foundation/TextScanner.h"

#include <cmath>
#include <unordered_set>

namespace Sorrel
{

using namespace ParserSupport;

// Entry point for a whole expression: it takes a kept result from the memo, reads a let block, or
// falls through to the operator levels. Code that wants to allow an unparenthesised let, such as
// arguments, elements and if branches, calls this method.
ASTNodeRef LangParser::parseLetBlock(ParseInfo& p)
{
    const NestingLevel level(p);
    // The memo holds one expression that parsePostfixExpression or parseIfExpression read before
    // stepping back. It applies only at the very token where that expression began; at other
    // positions it is left untouched.
    if (p.memo_node.nonNull() && p.memo_start == p.i)
    {
        ASTNodeRef e;
        // The swap empties the slot, so the kept node is handed out once and cannot end up in the
        // tree twice. p.i then jumps to the token after the expression, as if it had just been
        // parsed.
        std::swap(e, p.memo_node);
        p.i = p.memo_end;
        return e;
    }
    if (!isIdentifier("let", p))
        return parseTernaryConditionalExpression(p);

    const SourceLocation location = currentLocation(p);
    ++p.i;
    std::vector<RefPtr<LetASTNode>> lets;
    std::unordered_set<std::string> names;
    // Lets follow each other with no separator, as in let a = 1 b = 2 in a + b: the value 1 ends
    // at b because no operator continues it. If the tokens run out, the check for "in" below
    // throws.
    while (!atEnd(p) && !isIdentifier("in", p))
    {
        // Kept because parseLet moves past the whole let, while the message should point at its
        // first token.
        const uint32_t start = p.i;
        const RefPtr<LetASTNode> let = parseLet(p);
        // The names of one let are not compared with each other.
        for (const LetNodeVar& var : let->vars)
            if (names.count(var.name))
                throw LangParserExcep("Let with this name already defined in let block." +
                                      errorContextString(p.buffer, p.tokens[start]->char_index));
        // Added only after the check, so a let is compared with the earlier ones of this block.
        // The set is local to the call, so a nested let block may use the same names again.
        for (const LetNodeVar& var : let->vars)
            names.insert(var.name);
        lets.push_back(let);
    }
    parseAndCheckIdentifier("in", p);
    // The body may itself be a let block: let a = 1 in let b = 2 in a + b needs no parentheses and
    // nests one level deeper.
    const ASTNodeRef body = parseLetBlock(p);
    return new LetBlock(location, lets, body);
}

// Reads one let: one or more variables separated by commas, each with an optional type in front,
// then "=" and a single value shared by all of them. Examples are x = 1, float x = 1 and a, int b
// = e.
RefPtr<LetASTNode> LangParser::parseLet(ParseInfo& p)
{
    const SourceLocation location = currentLocation(p);
    std::vector<LetNodeVar> vars;
    while (true)
    {
        const uint32_t start = p.i;
        LetNodeVar var;
        var.name = parseIdentifier("variable name", p);
        // One identifier cannot be told apart as a name or a type until the next token is seen. In
        // "x =" or "x," it is the name; in "float x =" it is the start of a type, so p.i goes back
        // and the type is read from its first token.
        if (!isToken(EQUALS_Token::KIND, p) && !isToken(COMMA_Token::KIND, p))
        {
            p.i = start;
            var.declared_type = parseSumType(p);
            var.name = parseIdentifier("variable name", p);
        }
        vars.push_back(var);
        if (isToken(COMMA_Token::KIND, p))
            ++p.i;
        else if (isToken(EQUALS_Token::KIND, p))
        {
            ++p.i;
            const ASTNodeRef value = parseLetBlock(p);
            return new LetASTNode(vars, value, location);
        }
        else
            throw LangParserExcep("Expected ',' or '=' while parsing let." + errorPositionText(p));
    }
}

int64_t LangParser::intLiteralValue(const IntLiteralToken& token, const ParseInfo& p)
{
    const int bits = token.num_bits;
    // The low bits of the width set: 0xFF for 8 bits. Width 64 is handled apart because shifting a
    // 64-bit value by 64 is undefined.
    const uint64_t mask = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    bool fits;
    int64_t value = token.value;
    if (token.is_hexadecimal)
    {
        // The digits are the bit pattern at the width: 0xFFFFFFFF is -1 as an int.
        const uint64_t pattern = static_cast<uint64_t>(token.value);
        fits = (pattern & ~mask) == 0;
        // Sign extension when the top bit of the width is set. At 8 signed bits 0x80 gives 0x80 |
        // ~0xFF, which is -128, while 0x7F stays 127. A signed decimal at that width must lie in
        // -128 to 127, so decimal 128 is refused where 0x80 is accepted. At 64 bits the value
        // already has the right sign.
        if (fits && token.is_signed && bits < 64 && (pattern >> (bits - 1)) != 0)
            value = static_cast<int64_t>(pattern | ~mask);
    }
    else if (token.is_signed)
        fits = bits >= 64 || (value >= -static_cast<int64_t>(mask >> 1) - 1 &&
                              value <= static_cast<int64_t>(mask >> 1));
    else
        fits = value >= 0 && (static_cast<uint64_t>(value) & ~mask) == 0;
    // The message is rebuilt from the value, not copied from the source, so leading zeros are not
    // shown.
    if (!fits)
    {
        const std::string written =
            token.is_hexadecimal
                ? "0x" + StringUtils::toHexString(static_cast<uint64_t>(token.value))
                : StringUtils::toString(token.value);
        throw LangParserExcep("Integer literal " + written + " does not fit in type " +
                              Int(bits, token.is_signed).toString() + "." + errorPositionText(p));
    }
    return value;
}

// Makes the node of the current literal token and moves past it. p.i advances only after the node
// exists, so error positions still name the literal itself.
ASTNodeRef LangParser::parseLiteral(ParseInfo& p)
{
    if (atEnd(p))
        throw LangParserExcep("End of buffer while parsing literal." + errorPositionText(p));
    const SourceLocation location = currentLocation(p);
    const TokenBase& token = current(p);
    ASTNodeRef literal;
    switch (token.kind)
    {
    case FloatLiteralToken::KIND:
    {
        const FloatLiteralToken& f = static_cast<const FloatLiteralToken&>(token);
        // The suffix wins over the parser's setting: d gives a double and f a float, and otherwise
        // the setting decides.
        const bool is_double =
            f.suffix == 'd' || (f.suffix != 'f' && floating_point_literals_default_to_double);
        // A real beyond the type's range would become an infinity, which no literal writes.
        const bool fits = is_double ? std::isfinite(f.value)
                                    : std::isfinite(static_cast<float>(f.value));
        // With a float 1e39 is refused, as the largest float is about 3.4e38, while the same
        // digits as a double pass. A value too small for a float rounds towards zero, stays finite
        // and is accepted.
        if (!fits)
            throw LangParserExcep(std::string("Real literal does not fit in type ") +
                                  (is_double ? "double" : "float") + "." + errorPositionText(p));
        if (is_double)
            literal = new DoubleLiteral(f.value, location);
        else
            literal = new FloatLiteral(static_cast<float>(f.value), location);
        break;
    }
    case IntLiteralToken::KIND:
    {
        const IntLiteralToken& n = static_cast<const IntLiteralToken&>(token);
        literal = new IntLiteral(intLiteralValue(n, p), n.num_bits, n.is_signed, location);
        break;
    }
    case BoolLiteralToken::KIND:
        literal = new BoolLiteral(static_cast<const BoolLiteralToken&>(token).value, location);
        break;
    case StringLiteralToken::KIND:
        literal = new StringLiteral(static_cast<const StringLiteralToken&>(token).value, location);
        break;
    case CharLiteralToken::KIND:
        literal = new CharLiteral(static_cast<const CharLiteralToken&>(token).value, location);
        break;
    default:
        throw LangParserExcep("token is not a literal" + errorPositionText(p));
    }
    ++p.i;
    return literal;
}

// Like parseLiteral but accepts nothing except an integer, and returns the node with its own type
// so that the caller can use it without a cast. The range check of intLiteralValue applies here
// too.
RefPtr<IntLiteral> LangParser::parseIntLiteral(ParseInfo& p)
{
    if (atEnd(p))
        throw LangParserExcep("End of buffer while parsing int literal." + errorPositionText(p));
    if (current(p).kind != IntLiteralToken::KIND)
        throw LangParserExcep("token is not an integer literal." + errorPositionText(p));
    const IntLiteralToken& n = static_cast<const IntLiteralToken&>(current(p));
    const RefPtr<IntLiteral> literal =
        new IntLiteral(intLiteralValue(n, p), n.num_bits, n.is_signed, currentLocation(p));
    ++p.i;
    return literal;
}

// After "(" e ",": the rest of a tuple literal, located at the "(". A comma just before the ")"
// is not accepted.
ASTNodeRef LangParser::parseTupleRest(const ASTNodeRef& first, const SourceLocation& location,
                                      ParseInfo& p)
{
    std::vector<ASTNodeRef> elements{first};
    // Passes the comma the caller stopped on. An element must follow, so a tuple written with
    // parentheses has at least two; a single-element one can be written [1]t.
    ++p.i;
    while (true)
    {
        elements.push_back(parseLetBlock(p));
        if (isToken(CLOSE_PARENTHESIS_Token::KIND, p))
        {
            ++p.i;
            return new TupleLiteral(elements, location);
        }
        if (!isToken(COMMA_Token::KIND, p))
            throw LangParserExcep("Unexpected token while parsing tuple." + errorPositionText(p));
        ++p.i;
    }
}

ASTNodeRef LangParser::parseSquareBracketLiteral(ParseInfo& p)
{
    const SourceLocation location = currentLocation(p);
    parseToken(OPEN_SQUARE_BRACKET_Token::KIND, p);
    std::vector<ASTNodeRef> elements;
    // An empty list passes this loop, so []a reaches the node with no elements, but the suffix is
    // still required.
    while (!isToken(CLOSE_SQUARE_BRACKET_Token::KIND, p))
    {
        // For the first element this may return the node parsePostfixExpression kept when it found
        // that the bracket was not a subscript.
        elements.push_back(parseLetBlock(p));
        if (isToken(CLOSE_SQUARE_BRACKET_Token::KIND, p))
            break;
        parseToken(COMMA_Token::KIND, p); // a comma just before the "]" is accepted
    }
    parseToken(CLOSE_SQUARE_BRACKET_Token::KIND, p);

    // The kind and an optional count share one identifier token: a16 is an array with count 16,
    // va4 a varray with count 4, v a vector without a count.
    const std::string suffix = parseIdentifier("square bracket literal suffix", p);
    enum
    {
        Array,
        VArray,
        Vector
    } kind;
    // Index in the suffix of the first character after the kind letters.
    size_t count_start;
    if (suffix[0] == 'a')
    {
        kind = Array;
        count_start = 1;
    }
    else if (suffix.compare(0, 2, "va") == 0)
    {
        // "va" has to be tested before "v": otherwise va4 would be taken for a vector whose count
        // text is "a4".
        kind = VArray;
        count_start = 2;
    }
    else if (suffix[0] == 'v')
    {
        kind = Vector;
        count_start = 1;
    }
    else if (suffix[0] == 't')
        return new TupleLiteral(elements, location); // no count; the rest is not read
    else
        throw LangParserExcep("Unknown square bracket literal suffix '" + suffix + "'.");

    // Kept apart from count so that a missing count differs from a written 0. For "v4" the start 1
    // is below the size 2, so a count is read; for "va" both are 2, so there is none. Any other
    // text after the kind letters must start with an integer, so "ab" throws below.
    const bool has_count = count_start < suffix.size();
    int32_t count = 0;
    if (has_count)
    {
        // An integer where the count starts; what follows its digits is not looked at.
        TextScanner scanner(suffix.data() + count_start,
                            static_cast<uint32_t>(suffix.size() - count_start));
        if (!scanner.parseInt(count))
            throw LangParserExcep("Invalid square bracket literal suffix '" + suffix + "'.");
    }
    switch (kind)
    {
    case Array:
        return new ArrayLiteral(elements, location, has_count, count);
    case VArray:
        return new VArrayLiteral(elements, location, has_count, count);
    default:
        return new VectorLiteral(elements, location, has_count, count);
    }
}

// Reads three forms: if(c, a, b), if c then a else b, and the second without its "then". An
// opening parenthesis fits all of them, so the expression inside is read first and the token after
// it decides.
ASTNodeRef LangParser::parseIfExpression(ParseInfo& p)
{
    const SourceLocation location = currentLocation(p);
    parseAndCheckIdentifier("if", p);
    if (atEnd(p))
        throw LangParserExcep("End of buffer while parsing if expression.");
    if (isToken(OPEN_PARENTHESIS_Token::KIND, p))
    {
        const uint32_t paren = p.i;
        ++p.i;
        const ASTNodeRef first = parseLetBlock(p);
        if (atEnd(p))
            throw LangParserExcep("End of buffer while parsing if expression.");
        // A comma settles on the call-like form, so a tuple in parentheses cannot begin the
        // condition of the other two.
        if (isToken(COMMA_Token::KIND, p))
        {
            // if(condition, then, else)
            ++p.i;
            const ASTNodeRef a = parseLetBlock(p);
            parseToken(COMMA_Token::KIND, p);
            const ASTNodeRef b = parseLetBlock(p);
            parseToken(CLOSE_PARENTHESIS_Token::KIND, p);
            return new IfExpression(location, first, a, b);
        }
        // The parenthesised text only starts the condition: if (x < 1) + 2 > y then ... The
        // condition is read from the "(" again, and finds what was read here kept for it.
        p.memo_node = first;
        // The memo starts just inside the parenthesis, where parseBasicExpression will call
        // parseLetBlock again, and ends at the token after the expression. If that token is not a
        // ")", nothing is reported here; the second read throws.
        p.memo_start = paren + 1;
        p.memo_end = p.i;
        p.i = paren;
    }
    // The condition extends as far as the operators and postfix forms allow. The optional "then"
    // is therefore needed before a branch that would continue it: if c (a) else b reads c (a) as a
    // call.
    const ASTNodeRef condition = parseLetBlock(p);
    if (isIdentifier("then", p))
        ++p.i;
    const ASTNodeRef a = parseLetBlock(p);
    parseAndCheckIdentifier("else", p);
    // The else branch takes everything that follows: in if c then a else b + 1 the addition
    // belongs to the branch.
    const ASTNodeRef b = parseLetBlock(p);
    return new IfExpression(location, condition, a, b);
}

ASTNodeRef LangParser::parseAnonFunction(ParseInfo& p)
{
    parseToken(BACK_SLASH_Token::KIND, p);
    // p.i already stands after the backslash, so a backslash at token 7 gives anon_func_8, or
    // anon_func_8_2 in the second buffer. A function nested in the body starts at a later token
    // and so gets a different name.
    std::string name = "anon_func_" + StringUtils::toString(p.i);
    if (buffer_ordinal > 1)
        name += "_" + StringUtils::toString(buffer_ordinal);
    const RefPtr<FunctionDefinition> def =
        parseFunctionDefinitionGivenName(name, /*anonymous=*/true, p);
    def->anonymous = true;
    return def;
}

} // namespace Sorrel
