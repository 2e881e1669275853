// The types of LangParser: names, the parameterised forms, sums and address-space qualifiers.

#include "sorrel/parser/LangParser.h"

#include "sorrel/base/SourceBuffer.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/parser/ParserSupport.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/ScalarTypes.h"

namespace Sorrel
{

using namespace ParserSupport;

namespace
{

// The match is exact and parseType keeps the word as written, so "global" and "__global" give two
// different address_space strings.
bool isQualifier(const std::string& name)
{
    return name == "constant" || name == "global" || name == "__constant" || name == "__global";
}

// The scalar types of fixed name; null for any other name.
TypeRef scalarType(const std::string& name, bool real_is_double)
{
    if (name == "float")
        return new Float();
    if (name == "double")
        return new Double();
    // Both arms are wrapped in TypeRef because Double* and Float* have no common type for the
    // conditional operator.
    if (name == "real")
        return real_is_double ? TypeRef(new Double()) : TypeRef(new Float());
    if (name == "int" || name == "int32")
        return new Int(32, true);
    if (name == "int16")
        return new Int(16, true);
    if (name == "int64")
        return new Int(64, true);
    if (name == "uint" || name == "uint32")
        return new Int(32, false);
    if (name == "uint16")
        return new Int(16, false);
    if (name == "uint64")
        return new Int(64, false);
    if (name == "string")
        return new String();
    if (name == "char")
        return new CharType();
    if (name == "bool")
        return new Bool();
    return nullptr;
}

} // namespace

// The parameterised forms read their type arguments through here, so this one NestingLevel bounds
// their recursion: array<array<int, 2>, 3> holds three levels while int is read. The level is
// given back on a throw too.
TypeRef LangParser::parseSumType(ParseInfo& p)
{
    const NestingLevel level(p);
    const TypeRef t = parseType(p);
    // A type with no "|" after it is returned as it is, not wrapped in a sum of one.
    if (!isToken(OR_Token::KIND, p))
        return t;
    std::vector<TypeRef> alternatives{t};
    while (isToken(OR_Token::KIND, p))
    {
        ++p.i;
        // Calling parseType rather than parseSumType keeps the sum flat: int | float | string
        // gives one SumType of three members in source order.
        alternatives.push_back(parseType(p));
    }
    return new SumType(alternatives);
}

// A name is tried as a scalar, a built-in form, a named structure and a type parameter, in that
// order, before the opaque fallback. A structure registered as "map" would therefore be hidden by
// the built-in form.
TypeRef LangParser::parseType(ParseInfo& p)
{
    std::string name = parseIdentifier("type", p);
    std::string qualifier;
    if (isQualifier(name))
    {
        qualifier = name;
        name = parseIdentifier("type", p);
    }

    const TypeRef scalar = scalarType(name, real_is_double);
    if (scalar.nonNull())
        return scalar;
    if (name == "opaque" || name == "voidptr")
    {
        const TypeRef t = new OpaqueType();
        t->address_space = qualifier;
        return t;
    }
    if (name == "map")
        return parseMapType(p);
    if (name == "array")
        return parseArrayType(qualifier, p);
    if (name == "varray")
        return parseVArrayType(p);
    if (name == "function")
        return parseFunctionType(p);
    if (name == "vector")
        return parseVectorType(p);
    if (name == "tuple")
        return parseTupleType(p);

    const auto named = p.named_types.find(name);
    if (named != p.named_types.end())
    {
        // The registered structure is shared by every mention and by its constructor and
        // getters, so a qualified mention gets a structure of its own with the qualifier:
        // otherwise each mention would change the address space of all earlier ones.
        if (qualifier.empty())
            return named->second;
        const RefPtr<StructureType> copy = new StructureType(
            named->second->name, named->second->component_types, named->second->component_names);
        copy->address_space = qualifier;
        return copy;
    }

    // The index is the parameter's place in the declaration: with parameters T and U, U gives
    // GenericType("U", 1). Structures are looked up first, so one named like a type parameter
    // hides it.
    const auto param = p.type_param_indices.find(name);
    if (param != p.type_param_indices.end())
        return new GenericType(name, param->second);

    // An unknown name is no error here: it becomes an opaque structure that keeps the name, so a
    // misspelt type gets past this method.
    const TypeRef t = new OpaqueStructureType(name);
    t->address_space = qualifier;
    return t;
}

// The caller has already consumed the "<"; this consumes the closing ">". The result holds at
// least one type, which parseFunctionType needs for its call of back().
std::vector<TypeRef> LangParser::parseTypeList(ParseInfo& p)
{
    std::vector<TypeRef> types{parseSumType(p)};
    while (isToken(COMMA_Token::KIND, p))
    {
        ++p.i;
        types.push_back(parseSumType(p));
    }
    parseToken(RIGHT_ANGLE_BRACKET_Token::KIND, p);
    return types;
}

TypeRef LangParser::parseMapType(ParseInfo& p)
{
    parseToken(LEFT_ANGLE_BRACKET_Token::KIND, p);
    const TypeRef key_type = parseSumType(p);
    parseToken(COMMA_Token::KIND, p);
    const TypeRef value_type = parseSumType(p);
    parseToken(RIGHT_ANGLE_BRACKET_Token::KIND, p);
    return new Map(key_type, value_type);
}

TypeRef LangParser::parseArrayType(const std::string& address_space, ParseInfo& p)
{
    parseToken(LEFT_ANGLE_BRACKET_Token::KIND, p);
    const TypeRef elem_type = parseSumType(p);
    parseToken(COMMA_Token::KIND, p);
    // Saved before parseIntLiteral moves p.i, so that the error points at the count and not at the
    // token after it.
    const uint32_t count_index = p.i;
    const RefPtr<IntLiteral> count = parseIntLiteral(p);
    // A negative count would become an array of nearly 2^64 elements.
    if (count->value < 0)
        throw LangParserExcep("Array element count must not be negative." +
                              errorContextString(p.buffer, p.tokens[count_index]->char_index));
    parseToken(RIGHT_ANGLE_BRACKET_Token::KIND, p);
    const TypeRef t = new ArrayType(elem_type, static_cast<uint64_t>(count->value));
    t->address_space = address_space;
    return t;
}

TypeRef LangParser::parseVArrayType(ParseInfo& p)
{
    parseToken(LEFT_ANGLE_BRACKET_Token::KIND, p);
    const TypeRef elem_type = parseSumType(p);
    parseToken(RIGHT_ANGLE_BRACKET_Token::KIND, p);
    return new VArrayType(elem_type);
}

// The last type listed is the return type: function<int, float, bool> takes int and float and
// returns bool, and function<bool> takes nothing.
TypeRef LangParser::parseFunctionType(ParseInfo& p)
{
    parseToken(LEFT_ANGLE_BRACKET_Token::KIND, p);
    std::vector<TypeRef> types = parseTypeList(p);
    const TypeRef return_type = types.back();
    types.pop_back();
    return new Function(types, return_type);
}

TypeRef LangParser::parseVectorType(ParseInfo& p)
{
    parseToken(LEFT_ANGLE_BRACKET_Token::KIND, p);
    const TypeRef elem_type = parseSumType(p);
    parseToken(COMMA_Token::KIND, p);
    const RefPtr<IntLiteral> count = parseIntLiteral(p);
    // The range is tested on the signed literal before the cast, so narrowing to uint32_t cannot
    // change the count. Both 1 and 127 are accepted.
    if (count->value < 1 || count->value > 127)
        throw LangParserExcep("num must be > 0, < 128");
    parseToken(RIGHT_ANGLE_BRACKET_Token::KIND, p);
    return new VectorType(elem_type, static_cast<uint32_t>(count->value));
}

TypeRef LangParser::parseTupleType(ParseInfo& p)
{
    parseToken(LEFT_ANGLE_BRACKET_Token::KIND, p);
    return new TupleType(parseTypeList(p));
}

} // namespace Sorrel
