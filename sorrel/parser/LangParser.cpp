/*
 * Turns a token list into top-level definitions by recursive descent, with ParseInfo carrying the
 * position, the known types and the running order number from method to method. A buffer is a
 * sequence of functions, structures and named constants, told apart by their first identifier. A
 * structure also yields a constructor and one field reader per field, so that later code can treat
 * them as functions. Errors are thrown with a position, and functions put their name in front of
 * the message on its way out.
 */
#include "sorrel/parser/LangParser.h"

#include "sorrel/base/SourceBuffer.h"
#include "sorrel/builtins/Constructor.h"
#include "sorrel/builtins/GetField.h"
#include "sorrel/nodes/NamedConstant.h"
#include "sorrel/parser/ParserSupport.h"

#include "foundation/StringUtils.h"

namespace Sorrel
{

using namespace ParserSupport;

namespace ParserSupport
{

void throwTooDeep(const ParseInfo& p)
{
    throw LangParserExcep(
        "Too deeply nested: more than " +
        StringUtils::toString(static_cast<int32_t>(LangParser::max_nesting_depth)) + " levels." +
        LangParser::errorPositionText(p));
}

} // namespace ParserSupport

LangParser::LangParser(bool floating_point_literals_default_to_double_, bool real_is_double_)
    : comparison_token_kinds{DOUBLE_EQUALS_Token::KIND,      NOT_EQUALS_Token::KIND,
                             LEFT_ANGLE_BRACKET_Token::KIND, RIGHT_ANGLE_BRACKET_Token::KIND,
                             LESS_EQUAL_Token::KIND,         GREATER_EQUAL_Token::KIND},
      floating_point_literals_default_to_double(floating_point_literals_default_to_double_),
      real_is_double(real_is_double_)
{
}

bool LangParser::isKeyword(const std::string& name)
{
    return name == "let" || name == "def" || name == "in" || name == "fn";
}

std::string LangParser::parseIdentifier(const std::string& description, ParseInfo& p)
{
    if (atEnd(p))
        throw LangParserExcep("End of buffer before " + description + " identifier.");
    if (current(p).kind != IdentifierToken::KIND)
        throw LangParserExcep("Expected " + description + " identifier." + errorPositionText(p));
    // The position moves only on success. On a mismatch it still stands on the offending token,
    // which is what the error text points at.
    return static_cast<const IdentifierToken&>(*p.tokens[p.i++]).name;
}

void LangParser::parseAndCheckIdentifier(const std::string& word, ParseInfo& p)
{
    if (atEnd(p))
        throw LangParserExcep("End of buffer before " + word + " identifier.");
    if (!isIdentifier(word.c_str(), p))
        throw LangParserExcep("Expected identifier '" + word + "'." + errorPositionText(p));
    ++p.i;
}

void LangParser::parseToken(int32_t kind, ParseInfo& p)
{
    if (atEnd(p))
        throw LangParserExcep("End of buffer before " + tokenName(kind) + " token.");
    if (current(p).kind != kind)
        throw LangParserExcep("Expected " + tokenName(kind) + ", found " +
                              tokenDescription(current(p)) + "." + errorPositionText(p));
    ++p.i;
}

std::string LangParser::errorPositionText(const ParseInfo& p)
{
    if (!atEnd(p))
        return errorContextString(p.buffer, current(p).char_index);
    if (p.tokens.empty())
        return "end of buffer";
    // Past the last token there is nothing to point at, so the last character of the source is
    // used: index 9 for a length of 10, and 0 for an empty source.
    const size_t length = p.buffer.source.size();
    return errorContextString(p.buffer, length > 0 ? static_cast<uint32_t>(length - 1) : 0);
}

std::string LangParser::tokenDescription(const TokenBase& token)
{
    // The kind decides the class of the token, which is what makes the static casts valid. A new
    // token class with a value needs its own case to have the value shown.
    switch (token.kind)
    {
    case FloatLiteralToken::KIND:
        return "float literal '" +
               StringUtils::doubleToString(static_cast<const FloatLiteralToken&>(token).value) +
               "'";
    case IntLiteralToken::KIND:
        return "int literal '" +
               StringUtils::toString(static_cast<const IntLiteralToken&>(token).value) + "'";
    case BoolLiteralToken::KIND:
        return "bool literal '" +
               StringUtils::boolToString(static_cast<const BoolLiteralToken&>(token).value) + "'";
    case StringLiteralToken::KIND:
        return "string literal '" + static_cast<const StringLiteralToken&>(token).value + "'";
    case CharLiteralToken::KIND:
        return "char literal '" + static_cast<const CharLiteralToken&>(token).value + "'";
    case IdentifierToken::KIND:
        return "identifier '" + static_cast<const IdentifierToken&>(token).name + "'";
    default:
        return tokenName(token.kind);
    }
}

RefPtr<BufferRoot> LangParser::parseBuffer(const TokenList& tokens, const SourceBuffer& buffer,
                                           NamedTypesMap& named_types,
                                           std::vector<RefPtr<StructureType>>& structure_types,
                                           int32_t& order_number)
{
    buffer_ordinal = ++num_buffers_parsed;
    const RefPtr<BufferRoot> root = new BufferRoot(SourceLocation(0, &buffer));
    // An empty buffer gives an empty root and leaves the caller's order number as it was.
    if (tokens.empty())
        return root;

    ParseInfo p(tokens, buffer, named_types, root->top_level_defs, order_number);
    while (!atEnd(p))
    {
        // These words arrive as ordinary identifiers, so they must be tested before the last
        // branch, which takes any other identifier as the start of a named constant.
        if (isIdentifier("def", p))
        {
            p.top_level_defs.push_back(parseFunctionDefinition(p));
            // Type parameters belong to one function; left in place, they would still be known as
            // types in the definitions that follow.
            p.clearTypeParams();
            ++p.order_number;
        }
        else if (isIdentifier("struct", p))
        {
            // Kept for the duplicate error, which is raised when the structure has been read and
            // the position is already behind it.
            const uint32_t struct_keyword_index = current(p).char_index;
            registerStructType(parseStructType(p), struct_keyword_index, structure_types, p);
        }
        else if (current(p).kind != IdentifierToken::KIND)
            throw LangParserExcep("Expected 'def'." + errorPositionText(p));
        else
        {
            p.top_level_defs.push_back(parseNamedConstant(p));
            ++p.order_number;
        }
    }
    // Lets numbering go on across buffers: three definitions starting at 10 leave 13 for the next
    // one. A parse error skips this step.
    order_number = p.order_number;
    return root;
}

RefPtr<FunctionDefinition> LangParser::parseFunctionDefinition(ParseInfo& p)
{
    parseAndCheckIdentifier("def", p);
    const std::string name = parseIdentifier("function name", p);
    return parseFunctionDefinitionGivenName(name, /*anonymous=*/false, p);
}

namespace
{

// The unknown-attribute error carries its function's prefix already: the function's own wrapper
// passes it on as a plain parse error, which the wrappers of enclosing functions prefix.
class UnknownAttributeExcep : public LangParserExcep
{
public:
    explicit UnknownAttributeExcep(std::string message) : LangParserExcep(std::move(message)) {}
};

} // namespace

// Shared by named and anonymous functions, and called with the position just behind the name or
// backslash, so there is always a token before it. Reads optional type parameters, the parameter
// list, an optional attribute, an optional return type and the body, in that order.
RefPtr<FunctionDefinition>
LangParser::parseFunctionDefinitionGivenName(const std::string& name, bool anonymous, ParseInfo& p)
{
    // The name's token, or the backslash of an anonymous function.
    const SourceLocation location(p.tokens[p.i - 1]->char_index, &p.buffer);
    p.clearTypeParams();
    try
    {
        std::vector<std::string> type_param_names;
        if (isToken(LEFT_ANGLE_BRACKET_Token::KIND, p))
        {
            ++p.i;
            // At least one name is needed between the brackets. The comma expression in the
            // condition steps over the comma, so a trailing comma fails in parseIdentifier.
            do
            {
                type_param_names.push_back(parseIdentifier("type parameter", p));
                // Made known at once, because the parameter types that follow may already use the
                // name.
                p.addTypeParam(type_param_names.back());
            } while (isToken(COMMA_Token::KIND, p) && (++p.i, true));
            parseToken(RIGHT_ANGLE_BRACKET_Token::KIND, p);
        }

        std::vector<FunctionParameter> parameters;
        parseParameterList(parameters, p);

        bool no_inline = false;
        if (isToken(EXCLAMATION_MARK_Token::KIND, p))
        {
            ++p.i;
            const std::string attribute = parseIdentifier("attribute", p);
            if (attribute != "noinline")
                throw UnknownAttributeExcep("Error occurred while parsing function '" + name +
                                            "': unknown attribute '" + attribute + "'" +
                                            errorPositionText(p));
            no_inline = true;
        }

        TypeRef return_type;
        if (!anonymous)
        {
            if (!isToken(COLON_Token::KIND, p))
                return_type = parseSumType(p);
            parseToken(COLON_Token::KIND, p);
        }
        else
        {
            // The delimiter is tested twice: first to see whether a return type was left out, then
            // to require it after the type, if one was read. Either form ends the header.
            if (!isToken(COLON_Token::KIND, p) && !isToken(RIGHT_ARROW_Token::KIND, p))
                return_type = parseSumType(p);
            if (!isToken(COLON_Token::KIND, p) && !isToken(RIGHT_ARROW_Token::KIND, p))
                throw LangParserExcep(
                    "Error occurred while parsing anon function: expected ':' or '->'" +
                    errorPositionText(p));
            ++p.i;
        }

        const ASTNodeRef body = parseLetBlock(p);
        // The last argument is null because this function has a body; the ones made for structures
        // are the reverse, with a built-in and no body.
        const RefPtr<FunctionDefinition> def = new FunctionDefinition(
            location, p.order_number, name, parameters, body, return_type, nullptr);
        def->type_param_names = type_param_names;
        def->no_inline = no_inline;
        return def;
    }
    catch (const UnknownAttributeExcep& e)
    {
        throw LangParserExcep(e.what());
    }
    catch (const LangParserExcep& e)
    {
        // Nested functions each add their prefix, so the message names the outermost function
        // first and ends with the actual error.
        throw LangParserExcep("Error occurred while parsing function '" + name + "': " + e.what());
    }
}

void LangParser::parseParameterList(std::vector<FunctionParameter>& parameters, ParseInfo& p)
{
    parseToken(OPEN_PARENTHESIS_Token::KIND, p);
    while (true)
    {
        if (atEnd(p))
            throw LangParserExcep("End of buffer before end of parameter list.");
        // Tested at the head of the loop, which covers the empty list () as well.
        if (isToken(CLOSE_PARENTHESIS_Token::KIND, p))
        {
            ++p.i; // also after a comma: f(int x,) is accepted
            return;
        }
        FunctionParameter param;
        param.type = parseSumType(p);
        param.name = parseIdentifier("parameter name", p);
        parameters.push_back(param);
        if (atEnd(p))
            throw LangParserExcep("End of buffer before end of parameter list.");
        if (isToken(COMMA_Token::KIND, p))
            ++p.i;
        else if (isToken(CLOSE_PARENTHESIS_Token::KIND, p))
        {
            ++p.i;
            return;
        }
        else
            throw LangParserExcep("Expected ',' or ')' while parsing parameter list of function. " +
                                  errorPositionText(p));
    }
}

RefPtr<StructureType> LangParser::parseStructType(ParseInfo& p)
{
    parseAndCheckIdentifier("struct", p);
    const std::string name = parseIdentifier("structure name", p);
    parseToken(OPEN_BRACE_Token::KIND, p);
    std::vector<TypeRef> types;
    std::vector<std::string> names;
    // An empty structure is accepted. Unlike in a parameter list, a comma must be followed by
    // another field.
    if (!isToken(CLOSE_BRACE_Token::KIND, p))
    {
        do
        {
            types.push_back(parseSumType(p));
            names.push_back(parseIdentifier("field name", p));
        } while (isToken(COMMA_Token::KIND, p) && (++p.i, true));
    }
    parseToken(CLOSE_BRACE_Token::KIND, p);
    return new StructureType(name, types, names);
}

void LangParser::registerStructType(const RefPtr<StructureType>& type,
                                    uint32_t struct_keyword_index,
                                    std::vector<RefPtr<StructureType>>& structure_types,
                                    ParseInfo& p)
{
    // Checked before anything is stored, so a duplicate leaves the type map and the definitions
    // unchanged.
    if (p.named_types.count(type->name))
        throw LangParserExcep("struct with name '" + type->name + "' already defined: " +
                              errorContextString(p.buffer, struct_keyword_index));
    // The name enters the map only after the fields have been parsed, and from then on it can be
    // used as a type.
    p.named_types.emplace(type->name, type);
    structure_types.push_back(type);

    std::vector<FunctionParameter> fields;
    for (size_t i = 0; i < type->component_types.size(); ++i)
        fields.push_back(FunctionParameter{type->component_types[i], type->component_names[i]});
    // The constructor takes the fields in their declared order. A structure P with float fields x
    // and y thus adds three functions: P(float, float), x(P) and y(P).
    p.top_level_defs.push_back(new FunctionDefinition(SourceLocation(), p.order_number, type->name,
                                                      fields, nullptr, type,
                                                      new Constructor(type)));
    // Field readers are named after the bare field, so structures that share a field name give
    // functions of the same name that differ in their parameter type.
    for (size_t i = 0; i < type->component_types.size(); ++i)
        p.top_level_defs.push_back(new FunctionDefinition(
            SourceLocation(), p.order_number, type->component_names[i],
            {FunctionParameter{type, "s"}}, nullptr, type->component_types[i],
            new GetField(type, static_cast<uint32_t>(i))));
    // Raised once for the whole group: the constructor and the field readers share one order
    // number and become visible together.
    ++p.order_number;
}

RefPtr<NamedConstant> LangParser::parseNamedConstant(ParseInfo& p)
{
    const SourceLocation location = currentLocation(p);
    // The first identifier may be the name or the start of a type. In x = 1 an equals sign follows
    // and the name stands; in float x = 1 it does not, so the position goes back here and the same
    // token is read again as a type.
    const uint32_t start = p.i;
    std::string name = parseIdentifier("name", p);
    TypeRef declared_type;
    if (!isToken(EQUALS_Token::KIND, p))
    {
        p.i = start;
        declared_type = parseSumType(p);
        name = parseIdentifier("variable name", p);
    }
    parseToken(EQUALS_Token::KIND, p);
    const ASTNodeRef value = parseLetBlock(p);
    return new NamedConstant(location, declared_type, name, value, p.order_number);
}

} // namespace Sorrel
