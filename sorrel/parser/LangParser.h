#pragma once

#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/parser/ParseInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Sorrel
{

class IntLiteral;
class IntLiteralToken;
class LetASTNode;
class NamedConstant;

// A parse error: the message, most with the position text of the token concerned.
class LangParserExcep : public BaseException
{
public:
    explicit LangParserExcep(std::string message) : BaseException(std::move(message)) {}
};

// The recursive-descent parser of Sorrel: a buffer's tokens to the syntax tree of its function
// definitions and named constants, structures registered in the caller's map with their
// constructors and field getters. One parser parses any number of buffers of one compilation;
// everything per buffer lives in the ParseInfo of the call. It holds no shared state, so
// distinct parsers may run on distinct threads.
//
// Source comes from scene files, so nesting is bounded: the body or value of a top-level item,
// and a declared type, are at level 0; each nested expression (operand, argument, element,
// parenthesised expression, let value and body, branch, anonymous function body) and each type
// argument is one level deeper, and each link of an operator or postfix chain puts the links
// after it one level deeper. Deeper than
// max_nesting_depth is refused, which bounds both the parser's recursion and the depth of the
// trees every later pass recurses over.
class LangParser
{
public:
    static constexpr int max_nesting_depth = 256;

    // floating_point_literals_default_to_double: an unsuffixed real is a double, not a float.
    // real_is_double: the type name "real" means double, not float.
    LangParser(bool floating_point_literals_default_to_double, bool real_is_double);

    // The tree of one buffer. order_number is the number of the first top-level item and comes
    // back one past the last (unchanged for no tokens); the structures defined are added to
    // named_types and structure_types, where they stay also when the parse fails. Throws
    // LangParserExcep, or BaseException from the literal nodes' construction checks.
    //
    // Anonymous functions are named "anon_func_" + the index of the token after their
    // backslash; from the second buffer a parser reads on, "_" + the buffer's ordinal (2, 3, ...)
    // follows, so that closures at one token index of different buffers have distinct
    // signatures.
    RefPtr<BufferRoot> parseBuffer(const TokenList& tokens, const SourceBuffer& buffer,
                                   NamedTypesMap& named_types,
                                   std::vector<RefPtr<StructureType>>& structure_types,
                                   int32_t& order_number);

    // The four words a variable may not be called: "let", "def", "in", "fn".
    static bool isKeyword(const std::string& name);

    // The token-level operations of the grammar. Each consumes the token it expects or throws:
    // at the end of the tokens "End of buffer before " + what + " identifier." (" token." for a
    // kind), otherwise "Expected " + ... with the position text.
    // An identifier, described in the message as description ("function name", "type", ...).
    static std::string parseIdentifier(const std::string& description, ParseInfo& p);
    // The identifier word itself.
    static void parseAndCheckIdentifier(const std::string& word, ParseInfo& p);
    // A token of the kind.
    static void parseToken(int32_t kind, ParseInfo& p);
    // The position text of the current token; after the last one, of the buffer's last byte.
    static std::string errorPositionText(const ParseInfo& p);
    // A token as messages name it: "int literal '3'", "identifier 'b'", "RIGHT_SHIFT_TOKEN".
    static std::string tokenDescription(const TokenBase& token);

private:
    // Top level.
    RefPtr<FunctionDefinition> parseFunctionDefinition(ParseInfo& p);
    RefPtr<FunctionDefinition> parseFunctionDefinitionGivenName(const std::string& name,
                                                                bool anonymous, ParseInfo& p);
    void parseParameterList(std::vector<FunctionParameter>& parameters, ParseInfo& p);
    RefPtr<StructureType> parseStructType(ParseInfo& p);
    void registerStructType(const RefPtr<StructureType>& type, uint32_t struct_keyword_index,
                            std::vector<RefPtr<StructureType>>& structure_types, ParseInfo& p);
    RefPtr<NamedConstant> parseNamedConstant(ParseInfo& p);

    // Expressions, loosest first.
    ASTNodeRef parseLetBlock(ParseInfo& p);
    ASTNodeRef parseTernaryConditionalExpression(ParseInfo& p);
    ASTNodeRef parseLogicalExpression(ParseInfo& p);
    ASTNodeRef parseBitwiseExpression(ParseInfo& p);
    ASTNodeRef parseComparisonExpression(ParseInfo& p);
    ASTNodeRef parseShiftExpression(ParseInfo& p);
    ASTNodeRef parseAddSubExpression(ParseInfo& p);
    ASTNodeRef parseMulDivExpression(ParseInfo& p);
    ASTNodeRef parseUnaryExpression(ParseInfo& p);
    ASTNodeRef parsePostfixExpression(ParseInfo& p);
    ASTNodeRef parseBasicExpression(ParseInfo& p);
    ASTNodeRef parseVariableExpression(ParseInfo& p);

    // Literals and the other forms.
    RefPtr<LetASTNode> parseLet(ParseInfo& p);
    // A literal token. A real literal whose value its type cannot hold (an infinity) throws.
    ASTNodeRef parseLiteral(ParseInfo& p);
    RefPtr<IntLiteral> parseIntLiteral(ParseInfo& p);
    ASTNodeRef parseTupleRest(const ASTNodeRef& first, const SourceLocation& location,
                              ParseInfo& p);
    ASTNodeRef parseSquareBracketLiteral(ParseInfo& p);
    ASTNodeRef parseIfExpression(ParseInfo& p);
    ASTNodeRef parseAnonFunction(ParseInfo& p);
    // The value of an int literal token at its width; a value the width does not hold throws.
    static int64_t intLiteralValue(const IntLiteralToken& token, const ParseInfo& p);

    // Types.
    TypeRef parseSumType(ParseInfo& p);
    TypeRef parseType(ParseInfo& p);
    TypeRef parseMapType(ParseInfo& p);
    TypeRef parseArrayType(const std::string& address_space, ParseInfo& p);
    TypeRef parseVArrayType(ParseInfo& p);
    TypeRef parseFunctionType(ParseInfo& p);
    TypeRef parseVectorType(ParseInfo& p);
    TypeRef parseTupleType(ParseInfo& p);
    // Type arguments separated by commas, up to and including the closing ">".
    std::vector<TypeRef> parseTypeList(ParseInfo& p);

    // The kinds of the comparison level, in order: "==", "!=", "<", ">", "<=", ">=".
    std::vector<int32_t> comparison_token_kinds;
    const bool floating_point_literals_default_to_double;
    const bool real_is_double;
    // Buffers parsed so far, for the names of anonymous functions.
    int32_t num_buffers_parsed = 0;
    // The ordinal of the buffer being parsed, 1 for the first.
    int32_t buffer_ordinal = 0;
};

} // namespace Sorrel
