/*
 * Turns shader source into text that the GPU material code can use. Each entry point parses the
 * text into a syntax tree, runs one visitor over it and prints the changed tree. combineShaderCode
 * suffixes the shader's own functions and gives definitions and calls explicit hit and material
 * arguments instead of the env one; rewriteVSLStdLibCalls makes the matching change to definitions
 * that take an opaque parameter; renameShaderSymbols swaps hashed names for ones that include a
 * suffix. Definitions and calls meet by position, so both sides take the trailing names and their
 * order from the same table.
 */
#include "renderer/shaders/ShaderRewriting.h"

#include "renderer/shaders/EnvArgRewriter.h"
#include "renderer/shaders/HashedName.h"
#include "renderer/shaders/ShaderSourceText.h"

#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/FunctionExpression.h"
#include "sorrel/nodes/NamedConstant.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/types/StructureType.h"

namespace
{

// The order is a contract: definitions append parameters in it, calls pass arguments in it, and
// endsWithTrailingArguments recognises a finished call by it. The standard library rewrite uses
// entries 1 to 4, because there the hit info takes the place of the opaque parameter.
const char* const kTrailingNames[5] = {"_fullhitinfo", "_basic_mat_data", "_basic_mat_data_index",
                                       "_invec", "_outvec"};

bool isOpaque(const Sorrel::TypeRef& t)
{
    return t.nonNull() && t->type_code == Sorrel::TypeCode::Opaque;
}

bool isVariableNamed(const Sorrel::ASTNodeRef& node, const char* name)
{
    return node.nonNull() && node->node_type == Sorrel::NodeType::Variable &&
           static_cast<const Sorrel::Variable&>(*node).name == name;
}

Sorrel::ASTNodeRef variable(const char* name)
{
    return new Sorrel::Variable(name, Sorrel::SourceLocation());
}

bool isOneOf(const std::string& name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

// The call's own name, or its callee variable's.
void appendToCallName(Sorrel::FunctionExpression& call, const std::string& tail)
{
    // The static name wins when it is set. A call whose callee is some other expression has no
    // name to extend and stays as it is.
    if (!call.static_function_name.empty())
        call.static_function_name += tail;
    else if (call.get_func_expr.nonNull() &&
             call.get_func_expr->node_type == Sorrel::NodeType::Variable)
        static_cast<Sorrel::Variable&>(*call.get_func_expr).name += tail;
}

void setCallName(Sorrel::FunctionExpression& call, const std::string& name)
{
    if (!call.static_function_name.empty())
        call.static_function_name = name;
    else if (call.get_func_expr.nonNull() &&
             call.get_func_expr->node_type == Sorrel::NodeType::Variable)
        static_cast<Sorrel::Variable&>(*call.get_func_expr).name = name;
}

} // namespace

namespace
{

// The material data block as the GPU functions take it: in global memory, where the kernels
// keep it (a plain mention would be a private pointer, which the data block cannot be passed as).
Sorrel::TypeRef globalMaterialData(const MaterialOpenCLTypes& types)
{
    const Sorrel::StructureType& s =
        static_cast<const Sorrel::StructureType&>(*types.basic_material_data_type);
    // The address space is set on a copy, because the structure type in types is shared and must
    // keep its own.
    const RefPtr<Sorrel::StructureType> copy =
        new Sorrel::StructureType(s.name, s.component_types, s.component_names);
    copy->address_space = "__global";
    return copy;
}

} // namespace

CombineShaderCodeASTNodeVisitor::CombineShaderCodeASTNodeVisitor(
    const MaterialOpenCLTypes& types, const std::string& suffix_,
    const std::set<std::string>& function_names_)
    : vec4_type(types.vec4_type), full_hit_info_type(types.full_hitinfo_type),
      basic_mat_data_type(globalMaterialData(types)), int_type(types.int_type),
      suffix(suffix_), function_names(function_names_)
{
}

namespace
{

// Whether the last five parameter types are those of the trailing parameters.
bool endsWithTrailingParameters(const Sorrel::FunctionDefinition& def,
                                const CombineShaderCodeASTNodeVisitor& v)
{
    // Compares types only, not parameter names, so a function whose own last five parameters have
    // these types counts as already extended.
    const std::vector<Sorrel::TypeRef>& p = def.signature.param_types;
    // Also keeps the unsigned subtraction below from wrapping round on a short list.
    if (p.size() < 5)
        return false;
    const Sorrel::TypeRef* expected[5] = {&v.full_hit_info_type, &v.basic_mat_data_type,
                                          &v.int_type, &v.vec4_type, &v.vec4_type};
    for (size_t i = 0; i < 5; ++i)
        if (!Sorrel::sameType(*p[p.size() - 5 + i], **expected[i]))
            return false;
    return true;
}

// Compares names, unlike the check on definitions: the last five arguments must be plain variables
// with the trailing names, in order.
bool endsWithTrailingArguments(const Sorrel::FunctionExpression& call)
{
    const std::vector<Sorrel::ASTNodeRef>& a = call.args;
    if (a.size() < 5)
        return false;
    for (size_t i = 0; i < 5; ++i)
        if (!isVariableNamed(a[a.size() - 5 + i], kTrailingNames[i]))
            return false;
    return true;
}

} // namespace

// Definitions are extended first and calls inside them afterwards, since a call is given the
// trailing arguments only once its enclosing function has the parameters. With suffix "m_1", a
// shader function f(x, env) becomes f_m_1 with x and the five trailing parameters, and a call f(x,
// env) within such a function becomes f_m_1(x, _fullhitinfo, _basic_mat_data,
// _basic_mat_data_index, _invec, _outvec).
void CombineShaderCodeASTNodeVisitor::visit(Sorrel::ASTNode& node,
                                            Sorrel::TraversalPayload& payload)
{
    if (node.node_type == Sorrel::NodeType::FunctionDefinition)
    {
        Sorrel::FunctionDefinition& def = static_cast<Sorrel::FunctionDefinition&>(node);
        // A structure's constructor and getters keep the structure's names.
        if (def.builtin_impl.nonNull())
            return;
        def.signature.name += "_" + suffix;
        // An external function takes the suffix but keeps its parameter list.
        if (def.external_func.nonNull())
            return;
        if (!def.parameters.empty() && isOpaque(def.parameters.back().type))
        {
            // Parameters and signature types are parallel lists, so both must shrink and grow
            // together.
            def.parameters.pop_back();
            def.signature.param_types.pop_back();
        }
        if (endsWithTrailingParameters(def, *this))
            return;
        const Sorrel::TypeRef types[5] = {full_hit_info_type, basic_mat_data_type, int_type,
                                          vec4_type, vec4_type};
        for (size_t i = 0; i < 5; ++i)
        {
            def.parameters.push_back(Sorrel::FunctionParameter{types[i], kTrailingNames[i]});
            def.signature.param_types.push_back(types[i]);
        }
        return;
    }
    if (node.node_type != Sorrel::NodeType::FunctionExpression)
        return;
    Sorrel::FunctionExpression& call = static_cast<Sorrel::FunctionExpression&>(node);
    // The set holds the names as they were before suffixing, so the lookup has to come before the
    // name changes.
    if (function_names.count(call.functionName()) != 0)
        appendToCallName(call, "_" + suffix);
    // Read again after the suffix is added, so a shader function that shares a name with a
    // built-in, say posOS, no longer matches the exact names tested below and receives all five
    // arguments.
    const std::string callee = call.functionName();
    if (callee.empty() || isElementAccessorName(callee) || isEnvFreeBuiltInName(callee))
        return;
    if (endsWithTrailingArguments(call))
        return;
    // Outside a function, or in one without the trailing parameters, the names passed below would
    // not be in scope.
    if (payload.func_def_stack.empty() ||
        !endsWithTrailingParameters(*payload.func_def_stack.back(), *this))
        return;
    if (!call.args.empty() && isVariableNamed(call.args.back(), "env"))
        call.args.pop_back();
    // How many arguments follow depends on the callee: posOS gets the hit info alone,
    // sample2DTextureVec3 adds the material data and its index, minCosTheta adds the two
    // directions instead, and a function in neither list gets all five.
    call.args.push_back(variable("_fullhitinfo"));
    if (!isOneOf(callee, {"getTexCoords", "posOS", "normalWS", "intrinsicCoords", "meanCurvature",
                          "minCosTheta", "maxCosTheta"}))
    {
        call.args.push_back(variable("_basic_mat_data"));
        call.args.push_back(variable("_basic_mat_data_index"));
    }
    if (!isOneOf(callee, {"getTexCoords", "sample2DTextureVec3", "posOS", "normalWS",
                          "intrinsicCoords", "meanCurvature"}))
    {
        call.args.push_back(variable("_invec"));
        call.args.push_back(variable("_outvec"));
    }
}

RewriteVSLStdLibASTNodeVisitor::RewriteVSLStdLibASTNodeVisitor(const MaterialOpenCLTypes& types)
    : vec4_type(types.vec4_type), full_hit_info_type(types.full_hitinfo_type),
      basic_mat_data_type(globalMaterialData(types)), int_type(types.int_type)
{
}

// Changes definitions only. A definition taking (vec2, opaque) ends up taking (vec2, hit info,
// material data, int, vec4, vec4), which is the same tail that combineShaderCode gives to shader
// functions.
void RewriteVSLStdLibASTNodeVisitor::visit(Sorrel::ASTNode& node, Sorrel::TraversalPayload&)
{
    if (node.node_type != Sorrel::NodeType::FunctionDefinition)
        return;
    Sorrel::FunctionDefinition& def = static_cast<Sorrel::FunctionDefinition&>(node);
    bool had_env = false;
    for (size_t i = 0; i < def.signature.param_types.size(); ++i)
    {
        // Once replaced, a type is no longer opaque, so visiting the same definition again appends
        // nothing.
        if (!isOpaque(def.signature.param_types[i]))
            continue;
        def.signature.param_types[i] = full_hit_info_type;
        // The signature may list more types than there are parameter nodes, hence the bound check.
        if (i < def.parameters.size())
            def.parameters[i].type = full_hit_info_type;
        had_env = true;
    }
    // Once per function: a second set would repeat the parameter names.
    if (!had_env)
        return;
    const Sorrel::TypeRef types[4] = {basic_mat_data_type, int_type, vec4_type, vec4_type};
    for (size_t i = 0; i < 4; ++i)
    {
        def.parameters.push_back(Sorrel::FunctionParameter{types[i], kTrailingNames[i + 1]});
        def.signature.param_types.push_back(types[i]);
    }
}

// Replaces a name wherever it occurs as a definition, call, variable or named constant, so that
// declarations and uses stay in step. Names without an entry in the map are left alone.
void RenamerASTNodeVisitor::visit(Sorrel::ASTNode& node, Sorrel::TraversalPayload&)
{
    auto renamed = [this](const std::string& name, std::string& out)
    {
        const auto found = renames.find(name);
        if (found == renames.end())
            return false;
        // The new name is hashed from the plain name stored in the map, not from the hashed name
        // found in the source.
        out = renamedShaderSymbol(found->second, suffix);
        return true;
    };
    std::string name;
    switch (node.node_type)
    {
    case Sorrel::NodeType::FunctionDefinition:
    {
        Sorrel::FunctionDefinition& def = static_cast<Sorrel::FunctionDefinition&>(node);
        if (renamed(def.signature.name, name))
            def.signature.name = name;
        break;
    }
    case Sorrel::NodeType::FunctionExpression:
    {
        Sorrel::FunctionExpression& call = static_cast<Sorrel::FunctionExpression&>(node);
        if (renamed(call.functionName(), name))
            setCallName(call, name);
        break;
    }
    case Sorrel::NodeType::Variable:
    {
        Sorrel::Variable& v = static_cast<Sorrel::Variable&>(node);
        if (renamed(v.name, name))
            v.name = name;
        break;
    }
    case Sorrel::NodeType::NamedConstant:
    {
        Sorrel::NamedConstant& c = static_cast<Sorrel::NamedConstant&>(node);
        if (renamed(c.name, name))
            c.name = name;
        break;
    }
    default:
        break;
    }
}

std::string combineShaderCode(const MaterialOpenCLTypes& types, const std::string& source,
                              const std::string& suffix)
{
    ParsedShaderText text(source);
    // Collected before the traversal, so that a call is recognised wherever its definition stands
    // in the text. Functions with a built-in implementation are left out because the visitor does
    // not rename their definitions either.
    std::set<std::string> function_names;
    for (const Sorrel::ASTNodeRef& item : text.root->top_level_defs)
        if (item->node_type == Sorrel::NodeType::FunctionDefinition)
        {
            const Sorrel::FunctionDefinition& def =
                static_cast<const Sorrel::FunctionDefinition&>(*item);
            if (def.builtin_impl.isNull())
                function_names.insert(def.signature.name);
        }
    text.visitAll(new CombineShaderCodeASTNodeVisitor(types, suffix, function_names));
    return text.print();
}

std::string rewriteVSLStdLibCalls(const MaterialOpenCLTypes& types, const std::string& source)
{
    ParsedShaderText text(source);
    text.visitAll(new RewriteVSLStdLibASTNodeVisitor(types));
    return text.print();
}

// Code that refers to a renamed symbol must build the name the same way: "eval" with suffix "m_1"
// gives the hash of "eval_m_1".
std::string renamedShaderSymbol(const std::string& name, const std::string& suffix)
{
    return hashedName(name + "_" + suffix);
}

// names holds plain names, while source is expected to contain their hashed forms, as those are
// the keys looked up.
std::string renameShaderSymbols(const std::string& source, const std::vector<std::string>& names,
                                const std::string& suffix)
{
    ParsedShaderText text(source);
    // Held in a reference first because the suffix and the map must be filled in before the
    // traversal starts.
    RefPtr<RenamerASTNodeVisitor> visitor = new RenamerASTNodeVisitor();
    visitor->suffix = suffix;
    for (const std::string& n : names)
        visitor->renames.emplace(hashedName(n), n);
    text.visitAll(visitor);
    return text.print();
}
