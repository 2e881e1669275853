#include "sorrel/nodes/FunctionExpression.h"

#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/functions/FunctionValue.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/NodeText.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/types/FunctionType.h"

namespace Sorrel
{

FunctionExpression::FunctionExpression(const SourceLocation& location_)
    : ASTNode(NodeType::FunctionExpression, location_)
{
}

FunctionExpression::FunctionExpression(const SourceLocation& location_, const std::string& name,
                                       const ASTNodeRef& arg0)
    : ASTNode(NodeType::FunctionExpression, location_), args{arg0}, static_function_name(name)
{
}

FunctionExpression::FunctionExpression(const SourceLocation& location_, const std::string& name,
                                       const ASTNodeRef& arg0, const ASTNodeRef& arg1)
    : ASTNode(NodeType::FunctionExpression, location_), args{arg0, arg1}, static_function_name(name)
{
}

std::string FunctionExpression::functionName() const
{
    if (get_func_expr.nonNull() && get_func_expr->node_type == NodeType::Variable)
        return static_cast<const Variable&>(*get_func_expr).name;
    return static_function_name;
}

namespace
{

// The frame of one interpreted call: on leaving, also by an exception, the argument stack is
// popped back to its length at the call and a frame start pushed since is popped. The state
// stays usable after a failed call (constant folding goes on with the next expression).
struct CallFrame
{
    explicit CallFrame(VMState& vmstate_)
        : vmstate(vmstate_), start(vmstate_.argument_stack.size()),
          num_frames(vmstate_.func_args_start.size())
    {
    }
    ~CallFrame()
    {
        vmstate.func_args_start.resize(num_frames);
        if (vmstate.let_value_cache.size() > num_frames)
            vmstate.let_value_cache.resize(num_frames);
        while (vmstate.argument_stack.size() > start)
            vmstate.argument_stack.pop_back();
    }
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;

    VMState& vmstate;
    const size_t start;
    const size_t num_frames;
};

} // namespace

ValueRef FunctionExpression::exec(VMState& vmstate)
{
    // A fresh state holds one frame start already, so that max_call_depth nested calls run.
    if (vmstate.func_args_start.size() > max_call_depth)
        throw BaseException("Function call level too deep, aborting.");
    vmstate.countStep();

    if (target && target->external_func.nonNull())
    {
        const ExternalFunction& f = *target->external_func;
        std::vector<ValueRef> values;
        values.reserve(args.size());
        for (const ASTNodeRef& a : args)
            values.push_back(a->exec(vmstate));
        if (!f.interpreter_entry)
            throw BaseException("Function '" + f.signature.toString() + "' cannot be interpreted.");
        return f.interpreter_entry(values);
    }

    FunctionDefinition* def;
    ValueRef closure;
    if (target)
        def = target;
    else if (get_func_expr.nonNull())
    {
        closure = get_func_expr->exec(vmstate);
        if (closure.isNull() || closure->kind != FunctionValue::KIND)
            throw BaseException("Type error.");
        def = static_cast<FunctionValue&>(*closure).definition;
    }
    else
        throw BaseException("Function is not bound.");

    std::vector<ValueRef> values;
    values.reserve(args.size());
    for (const ASTNodeRef& a : args)
        values.push_back(a->exec(vmstate));
    return invokeWithValues(vmstate, *def, static_cast<FunctionValue*>(closure.getPointer()),
                            values);
}

ValueRef invokeWithValues(VMState& vmstate, FunctionDefinition& def, const FunctionValue* closure,
                          const std::vector<ValueRef>& values)
{
    const CallFrame frame(vmstate);
    for (const ValueRef& v : values)
        vmstate.argument_stack.push_back(v);
    // An anonymous function reads its captured values from the end of its frame.
    if (def.anonymous)
        vmstate.argument_stack.push_back(closure != nullptr ? ValueRef(closure->captured_values)
                                                            : ValueRef(new StructureValue({})));
    vmstate.func_args_start.push_back(frame.start);
    return def.invoke(vmstate);
}

ValueRef interpretFunctionValueCall(VMState& vmstate, const FunctionValue& f,
                                    const std::vector<ValueRef>& values)
{
    if (vmstate.func_args_start.size() > FunctionExpression::max_call_depth)
        throw BaseException("Function call level too deep, aborting.");
    vmstate.countStep();
    return invokeWithValues(vmstate, *f.definition, &f, values);
}

TypeRef FunctionExpression::type() const
{
    if (target)
        return target->returnType();
    if (get_func_expr.isNull())
        return TypeRef();
    const TypeRef t = get_func_expr->type();
    if (t.isNull())
        return TypeRef();
    if (t->type_code != TypeCode::Function)
        throw BaseException("expression does not have function type." + errorContext(*this));
    return static_cast<const Function&>(*t).return_type;
}

bool FunctionExpression::isConstant() const
{
    if (!target)
        return false;
    for (const ASTNodeRef& a : args)
        if (!a->isConstant())
            return false;
    return true;
}

bool FunctionExpression::provenDefined() const
{
    return !(target && target->signature.name == "elem" && !bounds_proven);
}

ASTNodeRef FunctionExpression::clone(CloneMapType& clone_map)
{
    FunctionExpression* copy = new FunctionExpression(location);
    const ASTNodeRef ref = copy;
    if (get_func_expr.nonNull())
        copy->get_func_expr = get_func_expr->clone(clone_map);
    copy->args = cloneAll(args, clone_map);
    copy->static_function_name = static_function_name;
    copy->target = target;
    return recordClone(clone_map, this, ref);
}

void FunctionExpression::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "FunctionExpr, ";
    if (!static_function_name.empty())
        s << "static_function_name: " << static_function_name;
    if (get_func_expr.nonNull())
    {
        s << "get_func_expr: \n";
        get_func_expr->print(depth + 1, s);
    }
    if (target)
        s << "; target: " << target->signature.toString() << "\n";
    for (const ASTNodeRef& a : args)
        a->print(depth + 1, s);
}

namespace
{

// The base of a postfix form: variables and calls stand as they are, anything else in
// parentheses (a literal 1 followed by ".f" would read as the real 1.0f).
std::string postfixBase(const ASTNode& base)
{
    if (base.node_type == NodeType::Variable || base.node_type == NodeType::FunctionExpression)
        return base.sourceString();
    return "(" + base.sourceString() + ")";
}

} // namespace

// A call by name with one argument is written as the field access x.f, and a call of "elem" by
// name with two as the subscript x[i]: the parser makes exactly these nodes of those forms,
// while f(x) would come back as a call of the variable f. Other calls by name are written
// name(arguments).
std::string FunctionExpression::sourceString() const
{
    if (!static_function_name.empty() && get_func_expr.isNull())
    {
        if (args.size() == 1)
            return postfixBase(*args[0]) + "." + static_function_name;
        if (args.size() == 2 && static_function_name == "elem")
            return postfixBase(*args[0]) + "[" + args[1]->sourceString() + "]";
    }
    std::string text;
    if (!static_function_name.empty())
        text = static_function_name;
    else if (get_func_expr.nonNull())
        text = get_func_expr->node_type == NodeType::Variable
                   ? get_func_expr->sourceString()
                   : "(" + get_func_expr->sourceString() + ")";
    text += "(";
    for (size_t i = 0; i < args.size(); ++i)
        text += (i > 0 ? ", " : "") + args[i]->sourceString();
    return text + ")";
}

} // namespace Sorrel
