/*
 * Evaluates, types, copies and writes out function definitions. Evaluating a definition does not
 * run it: exec() packs the definition and the captured values into a function value, and invoke()
 * later runs the built-in or the body. Captured values are read from the interpreter state of the
 * enclosing call, and capturedVariableType() follows the same three kinds of variable to find
 * their types without running anything. Both depend on the binder having filled in the indices and
 * pointers that belong to each variable's kind.
 */
#include "sorrel/nodes/FunctionDefinition.h"

#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/functions/FunctionValue.h"
#include "sorrel/nodes/LetASTNode.h"
#include "sorrel/nodes/NodeText.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/TypeSourceText.h"

namespace Sorrel
{

namespace
{

std::vector<TypeRef> parameterTypes(const std::vector<FunctionParameter>& parameters)
{
    std::vector<TypeRef> types;
    types.reserve(parameters.size());
    for (const FunctionParameter& p : parameters)
        types.push_back(p.type);
    return types;
}

// Used for the dump alone, so an unknown kind gives an empty name here, whereas exec() throws for
// it.
const char* varTypeName(int32_t vartype)
{
    switch (vartype)
    {
    case CapturedVariable::Let:
        return "Let";
    case CapturedVariable::Arg:
        return "Arg";
    case CapturedVariable::Captured:
        return "Captured";
    default:
        return "";
    }
}

// The captured variables are read by indices that the binder and the type check guarantee; an
// index outside the values is reported rather than read.
const ValueRef& elementAt(const std::vector<ValueRef>& values, int64_t index)
{
    if (index < 0 || index >= static_cast<int64_t>(values.size()))
        throw BaseException("out of bounds");
    return values[static_cast<size_t>(index)];
}

} // namespace

// The parameter types are stored twice, in parameters and in the signature. type() reads the
// signature, while sourceString() and capturedVariableType() read parameters, so code that changes
// one has to change the other.
FunctionDefinition::FunctionDefinition(const SourceLocation& location_, int32_t order_number_,
                                       const std::string& name_,
                                       const std::vector<FunctionParameter>& parameters_,
                                       const ASTNodeRef& body_,
                                       const TypeRef& explicit_return_type_,
                                       const RefPtr<BuiltInFunctionImpl>& builtin_impl_)
    : ASTNode(NodeType::FunctionDefinition, location_), parameters(parameters_), body(body_),
      explicit_return_type(explicit_return_type_), signature(name_, parameterTypes(parameters_)),
      builtin_impl(builtin_impl_), order_number(order_number_)
{
}

ValueRef FunctionDefinition::exec(VMState& vmstate)
{
    std::vector<ValueRef> values;
    if (vmstate.capture_variables)
    {
        values.reserve(captured_variables.size());
        // Each kind either adds exactly one value or throws, so value i always belongs to captured
        // variable i.
        for (const CapturedVariable& c : captured_variables)
        {
            switch (c.vartype)
            {
            case CapturedVariable::Let:
            {
                // The value is obtained by running the let node in the current state. A let with
                // one name yields it whole, even if it is a tuple; a let with several names yields
                // one element, so names x, y bound to (3, 5) with let_var_index 1 give 5.
                ValueRef v = c.bound_let_node->exec(vmstate);
                if (c.bound_let_node->vars.size() > 1)
                {
                    if (v.isNull() || v->kind != TupleValue::KIND)
                        throw BaseException("Type error.");
                    v = elementAt(static_cast<const TupleValue&>(*v).elements, c.let_var_index);
                }
                values.push_back(v);
                break;
            }
            case CapturedVariable::Arg:
                if (vmstate.func_args_start.empty())
                    throw BaseException("out of bounds");
                // Arguments are found relative to the start of the innermost call: with a start of
                // 4 and arg_index 1, element 5 of the stack is read. The variable must therefore
                // belong to the function now running. The sum is made in 64 bits, and a negative
                // index is caught by elementAt().
                values.push_back(
                    elementAt(vmstate.argument_stack,
                              static_cast<int64_t>(vmstate.func_args_start.back()) + c.arg_index));
                break;
            case CapturedVariable::Captured:
            {
                if (vmstate.argument_stack.empty())
                    throw BaseException("out of bounds");
                // The captured values of the running closure are expected on top of the argument
                // stack, as a single structure. Anything left above them would be read in their
                // place.
                const ValueRef& s = vmstate.argument_stack.back();
                if (s.isNull() || s->kind != StructureValue::KIND)
                    throw BaseException("Type error.");
                values.push_back(
                    elementAt(static_cast<const StructureValue&>(*s).fields, c.free_index));
                break;
            }
            default:
                throw BaseException("internal error 136");
            }
        }
    }
    // Without capture_variables the function value still gets a structure, one with no fields.
    return new FunctionValue(this, new StructureValue(values));
}

ValueRef FunctionDefinition::invoke(VMState& vmstate)
{
    // A built-in takes precedence over a body, and its result is not compared with the declared
    // return type.
    if (builtin_impl.nonNull())
        return builtin_impl->invoke(vmstate);
    if (body.isNull())
        throw BaseException("Function '" + signature.toString() + "' has no body to interpret.");
    ValueRef v = body->exec(vmstate);
    if (explicit_return_type.nonNull())
    {
        // The static types are compared, not the value: a body whose type equals the declared
        // one passes whatever it returns.
        const TypeRef body_type = body->type();
        // The comparison comes after the body has run, so an error raised by the body is thrown
        // before a type mismatch is noticed. A body of unknown type fails too.
        if (body_type.isNull() || !sameType(*body_type, *explicit_return_type))
            throw BaseException("Returned object has invalid type.");
    }
    return v;
}

TypeRef FunctionDefinition::returnType() const
{
    // A declared type is returned without asking the body for its type. A built-in with neither a
    // declared type nor a body has an unknown return type.
    if (explicit_return_type.nonNull())
        return explicit_return_type;
    return body.nonNull() ? body->type() : TypeRef();
}

TypeRef FunctionDefinition::type() const
{
    const TypeRef r = returnType();
    if (r.isNull())
        return TypeRef();
    // Each call makes a new type object, so callers have to compare function types with sameType()
    // and not by address.
    return new Function(signature.param_types, r);
}

TypeRef FunctionDefinition::capturedVariableType(const CapturedVariable& var) const
{
    switch (var.vartype)
    {
    case CapturedVariable::Captured:
    {
        const std::vector<CapturedVariable>& outer = var.outer_closure->captured_variables;
        if (var.free_index < 0 || var.free_index >= static_cast<int32_t>(outer.size()))
            return TypeRef();
        // The search moves outward one closure at a time until it meets a let or an argument. If
        // an inner closure has free_index 0 and entry 0 of the outer closure is an argument with
        // arg_index 1, the answer is the type of parameter 1 of that entry's bound_function.
        return var.outer_closure->capturedVariableType(outer[var.free_index]);
    }
    case CapturedVariable::Arg:
    {
        const std::vector<FunctionParameter>& ps = var.bound_function->parameters;
        if (var.arg_index < 0 || var.arg_index >= static_cast<int32_t>(ps.size()))
            return TypeRef();
        return ps[var.arg_index].type;
    }
    case CapturedVariable::Let:
    {
        const TypeRef t = var.bound_let_node->type();
        // As in exec(), a let with one name has the type of the whole value, and only a let with
        // several names is split into tuple components.
        if (var.bound_let_node->vars.size() == 1)
            return t;
        if (t.nonNull() && t->type_code == TypeCode::Tuple)
        {
            const std::vector<TypeRef>& elems = static_cast<const TupleType&>(*t).component_types;
            if (var.let_var_index >= 0 && var.let_var_index < static_cast<int32_t>(elems.size()))
                return elems[var.let_var_index];
        }
        return TypeRef();
    }
    default:
        return TypeRef();
    }
}

// The copy is never generic, has no external function, no LLVM function, no calls bound to it
// and no noinline: those belong to the definition the passes made them for.
ASTNodeRef FunctionDefinition::clone(CloneMapType& clone_map)
{
    // The body is cloned before this definition is recorded, so clone_map has no entry for the
    // definition while its body is being copied.
    const ASTNodeRef body_copy = body.nonNull() ? body->clone(clone_map) : ASTNodeRef();
    FunctionDefinition* copy =
        new FunctionDefinition(location, order_number, signature.name, parameters, body_copy,
                               explicit_return_type, builtin_impl);
    const ASTNodeRef ref = copy;
    // The entries are copied as they are: their pointers still name the lets and functions of the
    // original's entries and are not redirected through clone_map here.
    copy->captured_variables = captured_variables;
    copy->closure_captured_types = closure_captured_types;
    copy->anonymous = anonymous;
    copy->taken_as_value = taken_as_value;
    return recordClone(clone_map, this, ref);
}

void FunctionDefinition::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    // A dump is written for any tree, also one whose body's type is an error (a call of a value
    // that is not a function): that type is shown as unknown.
    TypeRef r;
    try
    {
        r = returnType();
    }
    catch (const BaseException&)
    {
    }
    s << "FunctionDef (" << NodeText::addressText(this) << "): " << signature.toString() << " "
      << (r.nonNull() ? r->toString() : std::string("[Unknown ret type]"));
    if (explicit_return_type.nonNull())
        s << " (Declared ret type: " << explicit_return_type->toString() << ")";
    s << "\n";
    for (const CapturedVariable& c : captured_variables)
    {
        printMargin(depth + 1, s);
        s << "captured var, vartype=" << varTypeName(c.vartype) << ", free_index=" << c.free_index;
        // What is printed depends on which pointers are set, not on the kind, so a partly bound
        // variable can be dumped too.
        if (c.bound_function)
            s << " bound func: " << c.bound_function->signature.toString()
              << ", arg_index=" << c.arg_index;
        if (c.bound_let_node)
            s << " bound let node: " << NodeText::addressText(c.bound_let_node);
        s << "\n";
    }
    // The built-in is looked at first, in the same order as invoke() uses.
    if (builtin_impl.nonNull())
    {
        printMargin(depth + 1, s);
        s << "Built in Implementation.\n";
    }
    else if (body.nonNull())
        body->print(depth + 1, s);
    else
    {
        printMargin(depth + 1, s);
        s << "Null body.\n";
    }
}

// Types are written as the parser reads them back, and the noinline attribute is kept: the
// shader rewriters write their trees back as source and parse them again.
std::string FunctionDefinition::sourceString() const
{
    // An anonymous function is written with the backslash alone, and any name in its signature is
    // left out.
    std::string text = anonymous ? "\\" : "def " + signature.name;
    if (!type_param_names.empty())
    {
        text += "<";
        for (size_t i = 0; i < type_param_names.size(); ++i)
            text += (i > 0 ? ", " : "") + type_param_names[i];
        text += ">";
    }
    text += "(";
    for (size_t i = 0; i < parameters.size(); ++i)
        text +=
            (i > 0 ? ", " : "") + typeSourceString(*parameters[i].type) + " " + parameters[i].name;
    text += ") ";
    // The attribute stands between the parameter list and the return type. A generic f with two
    // parameters, noinline and a declared type comes out as "def f<T>(T a, T b) !noinline T : a"
    // when its body is a.
    if (no_inline)
        text += "!noinline ";
    if (explicit_return_type.nonNull())
        text += typeSourceString(*explicit_return_type) + " ";
    // With no body, the text ends after the colon.
    return text + ": " + (body.nonNull() ? body->sourceString() : std::string());
}

} // namespace Sorrel
