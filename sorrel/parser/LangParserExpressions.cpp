// The expression levels of LangParser, loosest to tightest: let blocks (LangParserForms.cpp),
// ?:, && and ||, & | ^, one comparison, << >>, + -, * /, prefix - and !, postfix calls,
// subscripts and field access, and the basic expressions. Two-operand nodes take the location
// of their operator.

#include "sorrel/parser/LangParser.h"

#include "sorrel/base/SourceBuffer.h"
#include "sorrel/nodes/AdditionExpression.h"
#include "sorrel/nodes/BinaryBitwiseExpression.h"
#include "sorrel/nodes/BinaryBooleanExpr.h"
#include "sorrel/nodes/ComparisonExpression.h"
#include "sorrel/nodes/DivExpression.h"
#include "sorrel/nodes/FunctionExpression.h"
#include "sorrel/nodes/IfExpression.h"
#include "sorrel/nodes/LogicalNegationExpr.h"
#include "sorrel/nodes/MulExpression.h"
#include "sorrel/nodes/SubtractionExpression.h"
#include "sorrel/nodes/UnaryMinusExpression.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/parser/ParserSupport.h"

#include <algorithm>

namespace Sorrel
{

using namespace ParserSupport;

// Parses a condition at the logical level and returns it unchanged when no "?" follows. Both
// branches are read by this same method, so the operator groups to the right: a ? b : c ? d : e is
// a ? b : (c ? d : e). A branch does not go through parseLetBlock, so a let there needs
// parentheses.
ASTNodeRef LangParser::parseTernaryConditionalExpression(ParseInfo& p)
{
    const ASTNodeRef condition = parseLogicalExpression(p);
    if (!isToken(QUESTION_MARK_Token::KIND, p))
        return condition;
    ++p.i;
    // Held until both branches are read, so a run of conditionals chained through ":" goes one
    // level deeper at each "?" and meets the nesting limit.
    const NestingLevel level(p);
    const ASTNodeRef a = parseTernaryConditionalExpression(p);
    parseToken(COLON_Token::KIND, p);
    const ASTNodeRef b = parseTernaryConditionalExpression(p);
    // The node is located at the start of its condition's node, not at the "?".
    return new IfExpression(condition->location, condition, a, b);
}

namespace
{

// Maps a token kind to the node's operator for parseChain. A negative result means "not of this
// level", so the operator constants themselves must not be negative.
int32_t logicalOperator(int32_t kind)
{
    switch (kind)
    {
    case AND_Token::KIND:
        return BinaryBooleanExpr::AND;
    case OR_Token::KIND:
        return BinaryBooleanExpr::OR;
    default:
        return -1;
    }
}

ASTNodeRef logicalNode(int32_t op, const ASTNodeRef& left, const ASTNodeRef& right,
                       const SourceLocation& location)
{
    return new BinaryBooleanExpr(op, left, right, location);
}

int32_t bitwiseOperator(int32_t kind)
{
    switch (kind)
    {
    case BITWISE_AND_Token::KIND:
        return BinaryBitwiseExpression::BITWISE_AND;
    case BITWISE_OR_Token::KIND:
        return BinaryBitwiseExpression::BITWISE_OR;
    case BITWISE_XOR_Token::KIND:
        return BinaryBitwiseExpression::BITWISE_XOR;
    default:
        return -1;
    }
}

int32_t shiftOperator(int32_t kind)
{
    switch (kind)
    {
    case LEFT_SHIFT_Token::KIND:
        return BinaryBitwiseExpression::LEFT_SHIFT;
    case RIGHT_SHIFT_Token::KIND:
        return BinaryBitwiseExpression::RIGHT_SHIFT;
    default:
        return -1;
    }
}

// Shared by the bitwise and shift levels: both sets of operators are codes of one node class, and
// only the operator mapping differs.
ASTNodeRef bitwiseNode(int32_t op, const ASTNodeRef& left, const ASTNodeRef& right,
                       const SourceLocation& location)
{
    return new BinaryBitwiseExpression(op, left, right, location);
}

// The additive and multiplicative levels: the operator is the token kind itself.
int32_t addSubOperator(int32_t kind)
{
    // Returning the kind itself works only as long as token kinds are not negative, because
    // parseChain stops at a negative value.
    return kind == PLUS_Token::KIND || kind == MINUS_Token::KIND ? kind : -1;
}

ASTNodeRef addSubNode(int32_t op, const ASTNodeRef& left, const ASTNodeRef& right,
                      const SourceLocation& location)
{
    // Only the two kinds let through by addSubOperator arrive here, so whatever is not a plus is a
    // minus.
    if (op == PLUS_Token::KIND)
        return new AdditionExpression(left, right, location);
    return new SubtractionExpression(left, right, location);
}

int32_t mulDivOperator(int32_t kind)
{
    return kind == ASTERISK_Token::KIND || kind == FORWARDS_SLASH_Token::KIND ? kind : -1;
}

ASTNodeRef mulDivNode(int32_t op, const ASTNodeRef& left, const ASTNodeRef& right,
                      const SourceLocation& location)
{
    if (op == ASTERISK_Token::KIND)
        return new MulExpression(left, right, location);
    return new DivExpression(left, right, location);
}

// One left-associative level: operands of the next tighter level joined by the level's
// operators. operator_of gives the level's operator of a token kind, or -1 for a kind that ends
// the chain; node joins two operands with an operator at the operator's location.
template <class Operand, class Operator, class Node>
ASTNodeRef parseChain(ParseInfo& p, Operand operand, Operator operator_of, Node node)
{
    // The accumulated left side becomes the left child of the next node, which makes the level
    // left-associative: 10 - 4 - 3 becomes (10 - 4) - 3, which is 3 and not 9.
    ASTNodeRef left = operand(p);
    ChainLevels chain(p);
    while (!atEnd(p))
    {
        const int32_t op = operator_of(current(p).kind);
        // The token is left unconsumed, so a looser level, or the form that asked for the
        // expression, can act on it.
        if (op < 0)
            break;
        // Copied before the advance, since currentLocation reads the token p.i stands on.
        const SourceLocation location = currentLocation(p);
        ++p.i;
        const ASTNodeRef right = operand(p);
        // The loop itself does not recurse, but each pass puts the tree so far under a new node.
        // Counting the link keeps a long flat chain such as 1 + 1 + 1 + ... within the depth later
        // passes can recurse over.
        chain.link();
        left = node(op, left, right, location);
    }
    return left;
}

} // namespace

// && and || share one level and group strictly from left to right: a || b && c is (a || b) && c,
// unlike in C, where && binds tighter.
ASTNodeRef LangParser::parseLogicalExpression(ParseInfo& p)
{
    return parseChain(
        p, [this](ParseInfo& q) { return parseBitwiseExpression(q); }, logicalOperator,
        logicalNode);
}

// The three bitwise operators also share one level, so a | b & c is (a | b) & c. Comparisons bind
// tighter, as in C: a & b == c is a & (b == c).
ASTNodeRef LangParser::parseBitwiseExpression(ParseInfo& p)
{
    return parseChain(
        p, [this](ParseInfo& q) { return parseComparisonExpression(q); }, bitwiseOperator,
        bitwiseNode);
}

// At most one comparison: a < b < c ends in front of the second "<".
ASTNodeRef LangParser::parseComparisonExpression(ParseInfo& p)
{
    const ASTNodeRef left = parseShiftExpression(p);
    // The end test comes first because current(p) needs a token to look at. With no comparison
    // here the shift-level operand is passed up as it is.
    if (atEnd(p) || std::find(comparison_token_kinds.begin(), comparison_token_kinds.end(),
                              current(p).kind) == comparison_token_kinds.end())
        return left;
    const SourceLocation location = currentLocation(p);
    // The node keeps its operator as a token object rather than a code. It is built from the
    // current token, so this has to happen before p.i moves on.
    const RefPtr<TokenBase> token = makeTokenObject(current(p).kind, current(p).char_index);
    ++p.i;
    const ASTNodeRef right = parseShiftExpression(p);
    return new ComparisonExpression(location, token, left, right);
}

// Addition binds tighter than the shifts: a << b + 1 is a << (b + 1).
ASTNodeRef LangParser::parseShiftExpression(ParseInfo& p)
{
    return parseChain(
        p, [this](ParseInfo& q) { return parseAddSubExpression(q); }, shiftOperator, bitwiseNode);
}

ASTNodeRef LangParser::parseAddSubExpression(ParseInfo& p)
{
    return parseChain(
        p, [this](ParseInfo& q) { return parseMulDivExpression(q); }, addSubOperator, addSubNode);
}

ASTNodeRef LangParser::parseMulDivExpression(ParseInfo& p)
{
    return parseChain(
        p, [this](ParseInfo& q) { return parseUnaryExpression(q); }, mulDivOperator, mulDivNode);
}

// A minus directly followed by a digit was made part of the number by the lexer: -1 is the
// literal, - 1 the negation of 1.
ASTNodeRef LangParser::parseUnaryExpression(ParseInfo& p)
{
    // Remembered here because the operator token is passed before the node is chosen.
    const bool minus = isToken(MINUS_Token::KIND, p);
    if (!minus && !isToken(EXCLAMATION_MARK_Token::KIND, p))
        return parsePostfixExpression(p);
    const SourceLocation location = currentLocation(p);
    ++p.i;
    // Prefix operators recurse, one level for each, and apply from the inside out: !-x is the
    // logical negation of the unary minus of x. Calls, subscripts and field accesses are read
    // further down and so bind tighter: -f(x) negates the result of the call.
    const NestingLevel level(p);
    const ASTNodeRef operand = parseUnaryExpression(p);
    if (minus)
        return new UnaryMinusExpression(operand, location);
    return new LogicalNegationExpr(operand, location);
}

// Reads a basic expression, then wraps it once for each postfix form that follows, each wrapper
// becoming the base of the next. A field access is a FunctionExpression carrying the field name
// and a subscript one named "elem", so v[i].x becomes x(elem(v, i)).
ASTNodeRef LangParser::parsePostfixExpression(ParseInfo& p)
{
    ASTNodeRef base = parseBasicExpression(p);
    ChainLevels chain(p);
    while (!atEnd(p))
    {
        const SourceLocation location = currentLocation(p);
        switch (current(p).kind)
        {
        case OPEN_PARENTHESIS_Token::KIND:
        {
            ++p.i;
            if (atEnd(p))
                throw LangParserExcep("Expected ')'");
            const RefPtr<FunctionExpression> call = new FunctionExpression(location);
            std::vector<ASTNodeRef> args;
            // An empty argument list is accepted, but a comma must be followed by an argument:
            // f(1,) fails when parseLetBlock meets the ")".
            if (!isToken(CLOSE_PARENTHESIS_Token::KIND, p))
                args.push_back(parseLetBlock(p));
            while (!atEnd(p) && !isToken(CLOSE_PARENTHESIS_Token::KIND, p))
            {
                parseToken(COMMA_Token::KIND, p);
                args.push_back(parseLetBlock(p));
            }
            // Also reached when the tokens run out after an argument; parseToken then reports the
            // end of the buffer.
            parseToken(CLOSE_PARENTHESIS_Token::KIND, p);
            chain.link();
            // The callee is whatever expression has been built so far, so f(1)(2) calls the result
            // of f(1).
            call->get_func_expr = base;
            call->args = args;
            base = call;
            break;
        }
        case OPEN_SQUARE_BRACKET_Token::KIND:
        {
            // Either a subscript, or the start of a square-bracket literal that follows the
            // expression (if c [1, 2]a else [3, 4]a): the literal is read again from the
            // bracket, and its first element is kept for that.
            const uint32_t bracket = p.i;
            ++p.i;
            // Read through parseLetBlock from the token after the bracket, the same entry and
            // position parseSquareBracketLiteral uses for its first element. That is what lets the
            // memo stand in for it there.
            const ASTNodeRef index = parseLetBlock(p);
            if (atEnd(p))
                throw LangParserExcep("End of buffer while parsing array subscript expression.");
            if (isToken(CLOSE_SQUARE_BRACKET_Token::KIND, p))
            {
                const uint32_t close = p.i;
                ++p.i;
                if (isIdentifier("a", p) || isIdentifier("v", p) || isIdentifier("t", p))
                {
                    // The word after the "]" makes this a literal such as [1]a. The memo covers
                    // the tokens from memo_start up to but not including memo_end, here the "]",
                    // and p.i returns to the "[" so that the caller finds a literal there. Without
                    // the memo the element would be parsed twice, and nested brackets of this kind
                    // would double the work at every depth.
                    p.memo_node = index;
                    p.memo_start = bracket + 1;
                    p.memo_end = close;
                    p.i = bracket;
                    return base;
                }
                chain.link();
                base = new FunctionExpression(location, "elem", base, index);
            }
            else if (isToken(COMMA_Token::KIND, p))
            {
                // A subscript has one index, so a comma settles that this is a literal. The memo
                // ends at the comma, where the literal's loop goes on with the second element. No
                // link is counted, since base gains no node.
                p.memo_node = index;
                p.memo_start = bracket + 1;
                p.memo_end = p.i;
                p.i = bracket;
                return base;
            }
            else
                throw LangParserExcep("Expected ']' or ','." + errorPositionText(p));
            break;
        }
        case DOT_Token::KIND:
        {
            ++p.i;
            const std::string name = parseIdentifier("field name", p);
            chain.link();
            base = new FunctionExpression(location, name, base);
            break;
        }
        default:
            // Any other token ends the postfix chain and stays current for the operator levels.
            return base;
        }
    }
    return base;
}

ASTNodeRef LangParser::parseBasicExpression(ParseInfo& p)
{
    if (atEnd(p))
        throw LangParserExcep("End of buffer while parsing basic expression." +
                              errorPositionText(p));
    const SourceLocation location = currentLocation(p);
    switch (current(p).kind)
    {
    case OPEN_PARENTHESIS_Token::KIND:
    {
        ++p.i;
        if (isToken(CLOSE_PARENTHESIS_Token::KIND, p))
            throw LangParserExcep("Empty tuples not allowed." + errorPositionText(p));
        const ASTNodeRef e = parseLetBlock(p);
        // A comma after the first expression makes it a tuple. parseTupleRest starts on that comma
        // and receives the location of the "(", which has already been passed.
        if (isToken(COMMA_Token::KIND, p))
            return parseTupleRest(e, location, p);
        parseToken(CLOSE_PARENTHESIS_Token::KIND, p);
        return e; // parentheses make no node
    }
    case FloatLiteralToken::KIND:
    case IntLiteralToken::KIND:
    case BoolLiteralToken::KIND:
    case StringLiteralToken::KIND:
    case CharLiteralToken::KIND:
        return parseLiteral(p);
    case BACK_SLASH_Token::KIND:
        return parseAnonFunction(p);
    case OPEN_SQUARE_BRACKET_Token::KIND:
        return parseSquareBracketLiteral(p);
    case IdentifierToken::KIND:
        // Tested before the variable case because isKeyword does not list "if". Being a basic
        // expression, an if can stand as an operand without parentheses, as in 1 + if c then a
        // else b.
        if (isIdentifier("if", p))
            return parseIfExpression(p);
        return parseVariableExpression(p);
    default:
        throw LangParserExcep("Expected literal or identifier in expression." +
                              errorPositionText(p));
    }
}

ASTNodeRef LangParser::parseVariableExpression(ParseInfo& p)
{
    const SourceLocation location = currentLocation(p);
    const std::string name = parseIdentifier("variable name", p);
    // This is what stops a let used directly as an operand: 1 + let x = 2 in x throws here, while
    // 1 + (let x = 2 in x) parses. The name is already consumed, so the message uses the saved
    // location rather than the current token.
    if (isKeyword(name))
        throw LangParserExcep("Cannot call a variable '" + name + "' - is a keyword.  " +
                              errorContextString(p.buffer, location.char_index));
    return new Variable(name, location);
}

} // namespace Sorrel
