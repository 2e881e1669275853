/*
 * Threads an opaque environment value through a buffer's parsed functions. The rewriter first
 * decides whether the buffer needs the pass, then traverses its named definitions with one
 * stateless visitor. The visitor extends a definition's parameter list and, at calls inside it,
 * appends a reference to the enclosing function's last parameter. This relies on a definition
 * being visited before its body, so that the parameter a call forwards is already in place.
 */
#include "renderer/shaders/EnvArgRewriter.h"

#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/FunctionExpression.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/types/ScalarTypes.h"

#include <cstring>

// clang-format off
const char* const envFreeBuiltInNames[101] = {
    "floor", "ceil", "sqrt", "sin", "cos", "exp", "log", "abs", "truncateToInt", "toFloat", "map",
    "elem", "inBounds", "shuffle", "min", "max", "pow", "dot", "if", "vec2", "op_add", "op_sub",
    "op_mul", "op_eq", "vec3", "vec4", "x", "y", "z", "w", "mat2x2", "mul", "mat3x3", "mat4x4",
    "col0", "col1", "col2", "col3", "or", "and", "not", "xor", "add", "sub", "div", "lt", "lte",
    "gt", "gte", "eq", "neq", "doti", "dotj", "dotk", "fract", "floorToInt", "ceilToInt", "lerp",
    "step", "get_t", "smoothstep", "smootherstep", "pulse", "smoothPulse", "clamp", "cross",
    "length", "dist", "neg", "recip", "normalise", "real", "pi", "noise", "noise3Valued", "fbm",
    "fbm3Valued", "noise01", "fbm01", "gridNoise", "voronoiDist", "randomCellShade", "transpose",
    "print", "rotationMatrix", "fbm", "fbm4Valued", "multifractal", "noise", "noise4Valued",
    "voronoi", "voronoi3d", "gridNoise", "tan", "asin", "acos", "atan", "atan2", "fastPow", "mod",
    "inverse"};
// clang-format on

bool isEnvFreeBuiltInName(const std::string& name)
{
    // The array's declared size must match its initialisers: a shorter list would end in null
    // pointers, and comparing a std::string with null is undefined.
    for (const char* n : envFreeBuiltInNames)
        if (name == n)
            return true;
    return false;
}

bool isElementAccessorName(const std::string& name)
{
    return name.size() >= 2 && name[0] == 'e' && name[1] >= '0' && name[1] <= '9';
}

bool isStdLibBufferName(const std::string& name)
{
    static const char suffix[] = "VSL_stdlib.txt";
    // Without the terminating zero the suffix has 14 characters. The size test must come first,
    // since name.size() - n would wrap round for a shorter name.
    const size_t n = sizeof(suffix) - 1;
    return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
}

namespace
{

bool isOpaque(const Sorrel::TypeRef& t)
{
    return t.nonNull() && t->type_code == Sorrel::TypeCode::Opaque;
}

bool lastParameterIsOpaque(const Sorrel::FunctionDefinition& def)
{
    return !def.parameters.empty() && isOpaque(def.parameters.back().type);
}

bool inStdLib(const Sorrel::FunctionDefinition& def)
{
    // A definition without a valid location or buffer counts as outside the standard library.
    return def.location.char_index != Sorrel::SourceLocation::invalid_char_index &&
           def.location.source_buffer != nullptr &&
           isStdLibBufferName(def.location.source_buffer->name);
}

void visitDefinition(Sorrel::FunctionDefinition& def)
{
    if (inStdLib(def) || def.builtin_impl.nonNull() || def.external_func.nonNull() ||
        lastParameterIsOpaque(def))
        return;
    // Both lists grow together so that the signature keeps describing the parameters: eval(vec3)
    // becomes eval(vec3, opaque) in each.
    def.parameters.push_back(Sorrel::FunctionParameter{new Sorrel::OpaqueType(), "env"});
    def.signature.param_types.push_back(new Sorrel::OpaqueType());
}

void visitCall(Sorrel::FunctionExpression& call, const Sorrel::TraversalPayload& payload)
{
    const std::string name = call.functionName();
    if (name.empty() || isElementAccessorName(name) || isEnvFreeBuiltInName(name))
        return;
    if (payload.func_def_stack.empty())
        return;
    const Sorrel::FunctionDefinition& enclosing = *payload.func_def_stack.back();
    // A library function has received no "env", so its last parameter would be an ordinary value.
    // The empty test guards back() below, as built-in and external definitions can still have no
    // parameters here.
    if (inStdLib(enclosing) || enclosing.parameters.empty())
        return;
    if (!call.args.empty() && call.args.back()->node_type == Sorrel::NodeType::Variable &&
        static_cast<const Sorrel::Variable&>(*call.args.back()).name == "env")
        return;
    // The name comes from the enclosing definition, not from a fixed "env", so an opaque last
    // parameter the author named differently is passed on under its own name. Inside eval(pos,
    // env), helper(1.0) becomes helper(1.0, env).
    call.args.push_back(
        new Sorrel::Variable(enclosing.parameters.back().name, Sorrel::SourceLocation()));
}

} // namespace

void AddEnvArgASTNodeVisitor::visit(Sorrel::ASTNode& node, Sorrel::TraversalPayload& payload)
{
    if (node.node_type == Sorrel::NodeType::FunctionDefinition)
        visitDefinition(static_cast<Sorrel::FunctionDefinition&>(node));
    else if (node.node_type == Sorrel::NodeType::FunctionExpression)
        visitCall(static_cast<Sorrel::FunctionExpression&>(node), payload);
}

void AddEnvArgFunctionRewriter::rewrite(std::vector<RefPtr<Sorrel::FunctionDefinition>>& defs,
                                        const RefPtr<Sorrel::SourceBuffer>& buffer)
{
    bool eval_lacks_env = false;
    bool some_opaque_parameter = false;
    for (const RefPtr<Sorrel::FunctionDefinition>& def : defs)
    {
        // One helper with an opaque parameter is not enough to skip the buffer: if "eval" still
        // lacks one, the pass runs, and visitDefinition passes over the definitions that already
        // end with an opaque parameter.
        if (def->signature.name == "eval" && !lastParameterIsOpaque(*def))
            eval_lacks_env = true;
        for (const Sorrel::FunctionParameter& p : def->parameters)
            some_opaque_parameter = some_opaque_parameter || isOpaque(p.type);
    }
    // The standard library goes through the pass, which changes none of its definitions.
    const bool stdlib = buffer.nonNull() && isStdLibBufferName(buffer->name);
    if (!stdlib && !defs.empty() && !eval_lacks_env && some_opaque_parameter)
        return;

    Sorrel::TraversalPayload payload(Sorrel::TraversalPayload::CustomVisit);
    payload.ast_visitor = new AddEnvArgASTNodeVisitor();
    for (const RefPtr<Sorrel::FunctionDefinition>& def : defs)
    {
        if (def->anonymous)
            continue;
        Sorrel::NodeStack stack;
        def->traverse(payload, stack);
    }
}

void addEnvArgRewriter(Sorrel::VMConstructionArgs& args)
{
    args.rewriters.push_back(new AddEnvArgFunctionRewriter());
}
