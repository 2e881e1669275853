// The Linker's lookup of a call's target by its signature: the signature table under the order
// rule, then the built-ins of one, two and any number of arguments made on demand, then the
// instances of generic functions.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/builtins/ConversionBuiltIns.h"
#include "sorrel/builtins/ElementBuiltIns.h"
#include "sorrel/builtins/HigherOrderBuiltIns.h"
#include "sorrel/builtins/MathsBuiltIns.h"
#include "sorrel/builtins/SubscriptBuiltIns.h"
#include "sorrel/builtins/VectorBuiltIns.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/LetASTNode.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/GenericSubstitution.h"
#include "sorrel/types/ScalarTypes.h"

#include "foundation/StringUtils.h"

#include <cstring>

namespace Sorrel
{

namespace
{

// Name tests compare the length first, so that most candidates cost one integer comparison.
bool nameIs(const std::string& name, const char* candidate, size_t length)
{
    // The length test also guards memcmp, which reads length bytes on both sides: once the sizes
    // are equal, that stays inside both texts. For the name "floor" against "ceil", 5 == 4 fails
    // and no byte is read.
    return name.size() == length && std::memcmp(name.data(), candidate, length) == 0;
}
// sizeof counts the terminating zero of a string literal, so one is taken off: "map" has sizeof 4
// and is compared as 3 characters. The argument must be a literal, since sizeof of a char pointer
// would give the pointer's size.
#define SORREL_NAME_IS(name, literal) nameIs(name, literal, sizeof(literal) - 1)

// Scalars only: a vector of floats answers false here and is let in by isRealOrRealVector.
bool isReal(const Type& t)
{
    return t.type_code == TypeCode::Float || t.type_code == TypeCode::Double;
}

// Looks at the type code and not at the width; a caller that needs 32 or 64 bits asks intBits as
// well.
bool isInt(const Type& t)
{
    return t.type_code == TypeCode::Int;
}

// The element type of a vector, or null.
const Type* vectorElem(const Type& t)
{
    return t.type_code == TypeCode::Vector ? static_cast<const VectorType&>(t).elem_type.getPointer()
                                           : nullptr;
}

bool isRealOrRealVector(const Type& t)
{
    // e is null for a type that is not a vector, hence the null test ahead of isReal(*e).
    const Type* e = vectorElem(t);
    return isReal(t) || (e != nullptr && isReal(*e));
}

bool isIntOrIntVector(const Type& t)
{
    const Type* e = vectorElem(t);
    return isInt(t) || (e != nullptr && isInt(*e));
}

// Leaves scalars out, so that elem on an array can tell a vector of indices from a single index.
bool isIntVector(const Type& t)
{
    const Type* e = vectorElem(t);
    return e != nullptr && isInt(*e);
}

// The cast is unchecked: call this after isInt has passed, as the uses below do.
int32_t intBits(const Type& t)
{
    return static_cast<const Int&>(t).num_bits;
}

// An unchecked downcast: the type code must have been tested first, because a wrong T gives
// undefined behaviour and not null.
template <class T> RefPtr<T> as(const TypeRef& t)
{
    return RefPtr<T>(static_cast<T*>(t.getPointer()));
}

// A built-in's definition: no body, order number -1, the call's name and argument types.
RefPtr<FunctionDefinition> makeBuiltIn(const std::string& name, const std::vector<TypeRef>& types,
                                       const std::vector<const char*>& arg_names,
                                       const TypeRef& return_type,
                                       const RefPtr<BuiltInFunctionImpl>& impl,
                                       const SourceLocation& location = SourceLocation())
{
    std::vector<FunctionParameter> params;
    params.reserve(types.size());
    // A list of names shorter than the types repeats its last name. iterate passes three names, so
    // with four argument types the parameters at 2 and 3 are both called "invariant_data".
    // arg_names must not be empty, or size() - 1 would wrap around.
    for (size_t i = 0; i < types.size(); ++i)
        params.push_back(FunctionParameter{types[i], arg_names[std::min(i, arg_names.size() - 1)]});
    // With order number -1 a built-in comes before any definition numbered from 0, so the order
    // rule lets such a definition call it when the table returns it later.
    return new FunctionDefinition(location, -1, name, params, ASTNodeRef(), return_type, impl);
}

// Replaces the generic type parameters in the types a body declares: those of its typed lets
// and of its anonymous functions' parameters and results.
class GenericTypeSubstituter final : public ASTNodeVisitor
{
public:
    explicit GenericTypeSubstituter(const std::vector<TypeRef>& bindings_) : bindings(bindings_) {}

    // Edits the nodes in place, so it has to run on a clone. Run on the generic function itself,
    // it would fix that function's types to the first instance's bindings and leave nothing to
    // replace for the next one.
    void visit(ASTNode& node, TraversalPayload& /*payload*/) override
    {
        if (node.node_type == NodeType::LetASTNode)
        {
            // A let can declare several variables, each with a declared type of its own.
            for (LetNodeVar& var : static_cast<LetASTNode&>(node).vars)
                var.declared_type = substituteGenericTypes(var.declared_type, bindings);
        }
        else if (node.node_type == NodeType::FunctionDefinition)
        {
            FunctionDefinition& def = static_cast<FunctionDefinition&>(node);
            // The type is held twice, in the parameter and in the signature, and both must change
            // together, or the signature would still name the type parameter. The two lists have
            // to be of equal length.
            for (size_t i = 0; i < def.parameters.size(); ++i)
            {
                def.parameters[i].type = substituteGenericTypes(def.parameters[i].type, bindings);
                def.signature.param_types[i] = def.parameters[i].type;
            }
            def.explicit_return_type = substituteGenericTypes(def.explicit_return_type, bindings);
        }
    }

private:
    // Held by value, so that the visitor does not depend on the lifetime of the vector it was
    // built from.
    const std::vector<TypeRef> bindings;
};

} // namespace

// The number is the size of unique_functions at the moment of the call: with 3 entries, "map"
// gives "map_3_". The caller must push its new definition there before another name is asked for,
// or two definitions with the same base would share a name.
std::string Linker::uniqueFunctionName(const char* base) const
{
    return std::string(base) + "_" + StringUtils::toString(uint64_t(unique_functions.size())) + "_";
}

// Returns null when no step finds a target. It throws when the name and the kinds of the arguments
// point to a built-in but the details break that built-in's rules. The steps run from the most
// exact match to the loosest, so a definition entered under exactly this signature wins over a
// built-in or a generic function of the same name.
RefPtr<FunctionDefinition> Linker::findMatchingFunction(const FunctionSignature& sig,
                                                        const SourceLocation& call_location,
                                                        int32_t effective_order_num)
{
    // Step 1: the signature table, under the order rule.
    const auto found = sig_to_function_map.find(sig);
    if (found != sig_to_function_map.end())
    {
        // A caller reaches what was defined before it, not itself or what follows: with
        // effective_order_num 5, a target of order 4 is returned, while 5 or 6 throws. A value of
        // -1 turns this check off.
        if (effective_order_num != -1 && found->second->order_number >= effective_order_num)
            throw BaseException("Tried to refer to a function defined later: " + sig.toString());
        return found->second;
    }

    const std::string& name = sig.name;
    const std::vector<TypeRef>& p = sig.param_types;
    auto registered = [&](const RefPtr<FunctionDefinition>& def)
    {
        // Entered under the whole signature, so that the next call with the same name and argument
        // types is answered by step 1. A definition that holds something of one particular call
        // must not go through here, or later calls would be given it as well.
        sig_to_function_map.emplace(sig, def);
        return def;
    };

    // Step 2: the built-ins of one argument.
    if (p.size() == 1)
    {
        const TypeRef& p0 = p[0];
        // The argument's type picks the branch before any name is compared. abs of an int
        // therefore matches nothing here and goes on to the later steps, where a generic function
        // may still take it.
        if (isRealOrRealVector(*p0))
        {
            // For the functions whose result has the argument's own type, such as sqrt on a vector
            // of four floats. truncateToInt changes the type and so calls makeBuiltIn itself.
            auto maths = [&](BuiltInFunctionImpl* impl)
            { return registered(makeBuiltIn(name, p, {"x"}, p0, impl)); };
            if (SORREL_NAME_IS(name, "floor"))
                return maths(new FloorBuiltInFunc(p0));
            if (SORREL_NAME_IS(name, "ceil"))
                return maths(new CeilBuiltInFunc(p0));
            if (SORREL_NAME_IS(name, "sqrt"))
                return maths(new SqrtBuiltInFunc(p0));
            if (SORREL_NAME_IS(name, "sin"))
                return maths(new SinBuiltInFunc(p0));
            if (SORREL_NAME_IS(name, "cos"))
                return maths(new CosBuiltInFunc(p0));
            if (SORREL_NAME_IS(name, "exp"))
                return maths(new ExpBuiltInFunc(p0));
            if (SORREL_NAME_IS(name, "log"))
                return maths(new LogBuiltInFunc(p0));
            if (SORREL_NAME_IS(name, "abs"))
                return maths(new AbsBuiltInFunc(p0));
            if (SORREL_NAME_IS(name, "truncateToInt"))
                return registered(makeBuiltIn(name, p, {"x"},
                                              TruncateToIntBuiltInFunc::getReturnType(p0),
                                              new TruncateToIntBuiltInFunc(p0)));
            if (SORREL_NAME_IS(name, "sign"))
                return maths(new SignBuiltInFunc(p0));
        }
        else if (isIntOrIntVector(*p0))
        {
            if (SORREL_NAME_IS(name, "toFloat"))
                return registered(makeBuiltIn(name, p, {"x"}, ToFloatBuiltInFunc::getReturnType(p0),
                                              new ToFloatBuiltInFunc(p0)));
            if (SORREL_NAME_IS(name, "toDouble"))
                return registered(makeBuiltIn(name, p, {"x"},
                                              ToDoubleBuiltInFunc::getReturnType(p0),
                                              new ToDoubleBuiltInFunc(p0)));
            // Widening takes a 32-bit scalar and narrowing a 64-bit one. toInt64 of an int that
            // already has 64 bits, or of a vector of ints, matches neither and falls through.
            if (isInt(*p0) && intBits(*p0) == 32 && SORREL_NAME_IS(name, "toInt64"))
                return registered(makeBuiltIn(name, p, {"x"}, new Int(64, true),
                                              new ToInt64BuiltInFunc(p0)));
            if (isInt(*p0) && intBits(*p0) == 64 && SORREL_NAME_IS(name, "toInt32"))
                return registered(makeBuiltIn(name, p, {"x"}, new Int(32, true),
                                              new ToInt32BuiltInFunc(p0)));
        }
        else if (p0->type_code == TypeCode::Opaque && SORREL_NAME_IS(name, "toInt"))
            return registered(makeBuiltIn(name, p, {"x"}, new Int(64, true),
                                          new VoidPtrToInt64BuiltInFunc(p0)));
        // Stands outside the branches above because a vector enters one of them first: a vector of
        // floats finds no "length" among the maths names and still has to arrive here.
        const int32_t c = p0->type_code;
        if ((c == TypeCode::Array || c == TypeCode::VArray || c == TypeCode::Vector ||
             c == TypeCode::Tuple) &&
            SORREL_NAME_IS(name, "length"))
            return registered(
                makeBuiltIn(name, p, {"x"}, new Int(64, true), new LengthBuiltInFunc(p0)));
    }

    // Step 3: the built-ins of two arguments.
    if (p.size() == 2)
    {
        const TypeRef& p0 = p[0];
        const TypeRef& p1 = p[1];
        const int32_t c0 = p0->type_code;
        const int32_t c1 = p1->type_code;

        if (c0 == TypeCode::Function && c1 == TypeCode::Array && SORREL_NAME_IS(name, "map"))
        {
            const RefPtr<Function> f = as<Function>(p0);
            const RefPtr<ArrayType> a = as<ArrayType>(p1);
            // From here on the call is taken to mean the built-in: a mismatch throws, with a
            // message naming the broken rule, and does not go on to the generic functions. When
            // the types fit, the element count is kept and the element type becomes f's result, so
            // f from int to float over 8 ints gives 8 floats.
            if (f->arg_types.size() != 1)
                throw BaseException("Function argument to map must take one argument.");
            if (!sameType(*f->arg_types[0], *a->elem_type))
                throw BaseException(
                    "Function argument to map must take same argument type as array element.\n"
                    "Function type: " +
                    f->toString() + ",\n array_elem_type: " + a->elem_type->toString());
            // One definition per call site: the function it maps is specialised into it.
            const RefPtr<FunctionDefinition> def =
                makeBuiltIn(uniqueFunctionName("map"), p, {"f", "array"},
                            new ArrayType(f->return_type, a->num_elems),
                            new ArrayMapBuiltInFunc(a, f), call_location);
            // Pushed after uniqueFunctionName has read the size, and kept out of
            // sig_to_function_map: another map call with the same types can pass a different
            // function and needs its own definition.
            unique_functions.push_back(def);
            return def;
        }
        // elem is spread over two blocks: arrays and varrays with a scalar index here, and
        // vectors, tuples and vectors of indices further down. A combination found in neither
        // falls through without an error.
        if (SORREL_NAME_IS(name, "elem") && isInt(*p1))
        {
            if (c0 == TypeCode::Array)
                return registered(
                    makeBuiltIn(name, p, {"array", "index"}, as<ArrayType>(p0)->elem_type,
                                new ArraySubscriptBuiltInFunc(p0, p1)));
            if (c0 == TypeCode::VArray)
                return registered(
                    makeBuiltIn(name, p, {"varray", "index"}, as<VArrayType>(p0)->elem_type,
                                new VArraySubscriptBuiltInFunc(p0, p1)));
        }
        // There is no varray case, so inBounds on a varray goes on to the generic functions.
        if (SORREL_NAME_IS(name, "inBounds") && isInt(*p1))
        {
            if (c0 == TypeCode::Array)
                return registered(makeBuiltIn(name, p, {"array", "index"}, new Bool(),
                                              new ArrayInBoundsBuiltInFunc(p0, p1)));
            if (c0 == TypeCode::Vector)
                return registered(makeBuiltIn(name, p, {"vector", "index"}, new Bool(),
                                              new VectorInBoundsBuiltInFunc(p0, p1)));
        }
        if (SORREL_NAME_IS(name, "elem"))
        {
            if (c0 == TypeCode::Vector && isInt(*p1))
                return registered(
                    makeBuiltIn(name, p, {"vector", "index"}, as<VectorType>(p0)->elem_type,
                                new VectorSubscriptBuiltInFunc(p0, p1)));
            // The result type is left null because it depends on the index's value, which a
            // signature of types does not carry: for tuple<int, float>, index 0 gives int and
            // index 1 gives float. unset_index marks the index as not yet known.
            if (c0 == TypeCode::Tuple && isInt(*p1))
            {
                // One definition per call site: the index, and with it the result type, is the
                // call's. Its calls are emitted in place.
                const RefPtr<FunctionDefinition> def = makeBuiltIn(
                    name, p, {"tuple", "index"}, TypeRef(),
                    new GetTupleElementBuiltInFunc(as<TupleType>(p0),
                                                   GetTupleElementBuiltInFunc::unset_index),
                    call_location);
                // A list apart from unique_functions, so these entries do not advance the number
                // that uniqueFunctionName uses. The definition keeps the plain name "elem".
                unique_functions_no_codegen.push_back(def);
                return def;
            }
            // One element is fetched per index lane: 16 floats indexed by a vector of 4 ints give
            // a vector of 4 floats.
            if (c0 == TypeCode::Array && isIntVector(*p1))
                return registered(makeBuiltIn(
                    name, p, {"array", "index_vector"},
                    new VectorType(as<ArrayType>(p0)->elem_type, as<VectorType>(p1)->num),
                    new ArraySubscriptBuiltInFunc(p0, p1)));
        }
        // Equal type codes are enough for float and double, which have no further parts to
        // compare. The vector form below needs sameType, because lane counts and element types can
        // differ under one code.
        if (SORREL_NAME_IS(name, "pow") && isReal(*p0) && c0 == c1)
            return registered(makeBuiltIn(name, p, {"x", "y"}, p0, new PowBuiltInFunc(p0)));
        if (c0 == TypeCode::Vector && c1 == TypeCode::Vector)
        {
            const RefPtr<VectorType> v0 = as<VectorType>(p0);
            const RefPtr<VectorType> v1 = as<VectorType>(p1);
            // Tested ahead of the cases for equal types, since the two vectors may differ: the
            // first gives the element type, the second the number of lanes. 8 floats shuffled by 4
            // ints give a vector of 4 floats.
            if (SORREL_NAME_IS(name, "shuffle") && isInt(*v1->elem_type))
            {
                // One definition per call site, with a name of its own: the lane mask is the
                // call's.
                const RefPtr<FunctionDefinition> def = makeBuiltIn(
                    uniqueFunctionName("shuffle"), p, {"x", "y"},
                    new VectorType(v0->elem_type, v1->num), new ShuffleBuiltInFunc(v0, v1),
                    call_location);
                unique_functions.push_back(def);
                return def;
            }
            // The implementations below are built from the first operand's type alone, which is
            // right only when the second has the same type.
            const bool equal = sameType(*p0, *p1);
            const Type& e = *v0->elem_type;
            if (equal && (isReal(e) || isInt(e)))
            {
                if (SORREL_NAME_IS(name, "min"))
                    return registered(
                        makeBuiltIn(name, p, {"x", "y"}, p0, new VectorMinBuiltInFunc(v0)));
                if (SORREL_NAME_IS(name, "max"))
                    return registered(
                        makeBuiltIn(name, p, {"x", "y"}, p0, new VectorMaxBuiltInFunc(v0)));
            }
            // Two vectors of ints get min and max above but neither pow nor dot. dot gives a
            // single value of the element type, where the others keep the vector type.
            if (equal && isReal(e))
            {
                if (SORREL_NAME_IS(name, "pow"))
                    return registered(makeBuiltIn(name, p, {"x", "y"}, p0, new PowBuiltInFunc(p0)));
                if (SORREL_NAME_IS(name, "dot"))
                    return registered(makeBuiltIn(name, p, {"x", "y"}, v0->elem_type,
                                                  new DotProductBuiltInFunc(v0)));
            }
        }
        if (isInt(*p1) && SORREL_NAME_IS(name, "makeVArray"))
        {
            // The count is not widened here: an int32 count throws, and toInt64 gives it the
            // needed type. The element can be of any type and becomes the varray's element type.
            if (intBits(*p1) != 64)
                throw BaseException("second argument to makeVArray() must have type int64.");
            const RefPtr<VArrayType> result = new VArrayType(p0);
            return registered(makeBuiltIn(name, p, {"element", "count"}, result.getPointer(),
                                          new MakeVArrayBuiltInFunc(result)));
        }
    }

    // Step 4: the built-ins of any number of arguments.
    if (p.size() >= 2 && p[0]->type_code == TypeCode::Function && SORREL_NAME_IS(name, "iterate"))
    {
        const RefPtr<Function> f = as<Function>(p[0]);
        // Counts the arguments after the function and the initial state. A call with four
        // arguments has k = 2, and f must then take four: the state, an int and the two invariant
        // values. The test for at least two arguments keeps the subtraction from wrapping.
        const size_t k = p.size() - 2;
        if (f->arg_types.size() != 2 + k)
            throw BaseException(
                "function argument to iterate must have 2 + 'num invariant data args' args.");
        if (!sameType(*f->arg_types[0], *p[1]))
            throw BaseException("First argument type to function argument to iterate must be "
                                "same as initial_state type.");
        if (!isInt(*f->arg_types[1]))
            throw BaseException("second argument type to function argument to iterate must be "
                                "int.");
        // The invariant arguments have the same index on both sides, because two others come first
        // in each list: the state and the int for f, f and the initial state for the call.
        for (size_t i = 0; i < k; ++i)
            if (!sameType(*f->arg_types[2 + i], *p[2 + i]))
                throw BaseException("Argument type to function argument to iterate must be same "
                                    "as invariant_data type.");
        const Type& r = *f->return_type;
        const TupleType* rt =
            r.type_code == TypeCode::Tuple ? static_cast<const TupleType*>(&r) : nullptr;
        // The order of the tests matters: rt must be known to be a tuple, and to have two
        // components, before those are read. With a float state, tuple<float, bool> passes and
        // tuple<bool, float> is refused.
        if (rt == nullptr || rt->component_types.size() != 2 ||
            !sameType(*rt->component_types[0], *p[1]) ||
            rt->component_types[1]->type_code != TypeCode::Bool)
            throw BaseException("function argument to iterate must return tuple<State, bool>");
        const std::vector<TypeRef> invariant(p.begin() + 2, p.end());
        // Registered, unlike map and fold, so later calls with the same argument types share this
        // definition. It is therefore built from types alone.
        return registered(makeBuiltIn(name, p, {"f", "initial_state", "invariant_data"}, p[1],
                                      new IterateBuiltInFunc(f, p[1], invariant)));
    }
    if (p.size() == 3 && p[0]->type_code == TypeCode::Function &&
        p[1]->type_code == TypeCode::Array && SORREL_NAME_IS(name, "fold"))
    {
        const RefPtr<Function> f = as<Function>(p[0]);
        const RefPtr<ArrayType> a = as<ArrayType>(p[1]);
        // f takes the running state first and the element second, and returns the next state.
        // Folding an array of ints into a float needs f(float, int) returning float, which the
        // three type tests below enforce.
        if (f->arg_types.size() != 2)
            throw BaseException("function argument to fold must have 2 args.");
        if (!sameType(*f->arg_types[0], *p[2]))
            throw BaseException("First argument type to function argument to fold must be same "
                                "as initial_state type.");
        if (!sameType(*f->arg_types[1], *a->elem_type))
            throw BaseException("Second argument type to function argument to fold must be same "
                                "as array element type.");
        if (!sameType(*f->return_type, *p[2]))
            throw BaseException(
                "Function argument to fold return type must be same as initial_state type.");
        // One definition per call site: the function it folds is specialised into it.
        const RefPtr<FunctionDefinition> def =
            makeBuiltIn(uniqueFunctionName("fold"), p, {"f", "array", "initial_state"}, p[2],
                        new ArrayFoldBuiltInFunc(f, a, p[2]), call_location);
        unique_functions.push_back(def);
        return def;
    }
    if (p.size() == 3 && p[0]->type_code == TypeCode::Array && isInt(*p[1]) &&
        SORREL_NAME_IS(name, "update"))
    {
        // No conversion is tried here, so an int as the new value for an array of floats throws.
        if (!sameType(*as<ArrayType>(p[0])->elem_type, *p[2]))
            throw BaseException("Invalid argument types for update.");
        return registered(makeBuiltIn(name, p, {"c", "index", "newval"}, p[0],
                                      new UpdateElementBuiltInFunc(p[0], p[1])));
    }
    uint64_t lane = 0;
    // Claims a name of the eN form whatever the number of arguments, so e1 with two arguments
    // throws here. A function defined with exactly that signature has already been returned by
    // step 1.
    if (GetVectorElement::laneOfName(name, lane))
    {
        if (p.size() != 1)
            throw BaseException("eN() functions must take one argument.  (While trying to find "
                                "function " +
                                sig.toString() + ")");
        // A single argument of another type is no error yet, as a generic function of that name
        // may still match in step 5.
        if (p[0]->type_code == TypeCode::Vector)
        {
            const RefPtr<VectorType> v = as<VectorType>(p[0]);
            // Lanes count from 0: on a vector of 4, e3 is the last one and e4 throws.
            if (lane >= v->num)
                throw BaseException("eN function has N >= vector size.");
            const RefPtr<FunctionDefinition> def =
                makeBuiltIn(name, p, {"vec"}, v->elem_type,
                            new GetVectorElement(v, static_cast<uint32_t>(lane)));
            addFunction(def);
            return def;
        }
    }

    // Step 5: the generic functions of the name, in the order added.
    const auto named = name_to_functions_map.find(name);
    if (named == name_to_functions_map.end())
        return RefPtr<FunctionDefinition>();
    // A copy: instantiating adds to the list.
    const std::vector<RefPtr<FunctionDefinition>> candidates = named->second;
    for (const RefPtr<FunctionDefinition>& d : candidates)
    {
        // A generic function that comes too late in the order is passed over and does not throw as
        // in step 1, because another candidate may still fit.
        if (d->order_number >= effective_order_num || !d->isGenericFunction() ||
            d->signature.param_types.size() != p.size())
            continue;
        // Made anew for each candidate, so that what a failed match has bound does not leak into
        // the next one.
        std::vector<TypeRef> bindings;
        bool matched = true;
        // One list runs through all the parameters, so a type parameter bound by the first
        // argument is already known when the second is matched. The loop ends at the first
        // mismatch.
        for (size_t i = 0; i < p.size() && matched; ++i)
            matched = d->signature.param_types[i]->matchTypes(p[i], bindings);
        // Matching can succeed and still leave a type parameter open, for instance one that no
        // parameter mentions. For two type parameters, a list of size 1 is refused here, and a
        // list of size 2 with a null entry by the test that follows.
        if (!matched || bindings.size() < d->type_param_names.size())
            continue;
        bool all_bound = true;
        for (const TypeRef& b : bindings)
            all_bound = all_bound && b.nonNull();
        if (!all_bound)
            continue;
        // The first candidate that fits wins, so between two fitting generic functions the order
        // of adding decides.
        const RefPtr<FunctionDefinition> instance = instantiateGenericFunction(*d, bindings);
        addFunction(instance);
        return instance;
    }
    return RefPtr<FunctionDefinition>();
}

// Clones, then substitutes, then binds. Substitution changes nodes in place, so it needs the
// clone, and binding comes last so that it works on concrete types. The caller enters the result
// in the tables.
RefPtr<FunctionDefinition> Linker::instantiateGenericFunction(FunctionDefinition& generic,
                                                              const std::vector<TypeRef>& bindings)
{
    std::vector<FunctionParameter> params;
    params.reserve(generic.parameters.size());
    // The types are replaced ahead of construction, so that the new definition starts out with
    // concrete parameters.
    for (const FunctionParameter& a : generic.parameters)
        params.push_back(FunctionParameter{substituteGenericTypes(a.type, bindings), a.name});
    CloneMapType clone_map;
    // A generic function without a body gives an instance without one, and both traversals below
    // are then skipped.
    const ASTNodeRef body = generic.body.nonNull() ? generic.body->clone(clone_map) : ASTNodeRef();
    // The order number is the generic function's own, so the order rule treats the instance like
    // its source. The location is kept too, so that errors point at the text the user wrote.
    const RefPtr<FunctionDefinition> instance = new FunctionDefinition(
        generic.location, generic.order_number, generic.signature.name, params, body,
        substituteGenericTypes(generic.explicit_return_type, bindings), nullptr);
    // Not a constructor argument, so it has to be carried over by hand, or the instance would lose
    // the setting.
    instance->no_inline = generic.no_inline;
    if (body.nonNull())
    {
        NodeStack stack;
        TraversalPayload substitute(TraversalPayload::CustomVisit);
        substitute.ast_visitor = new GenericTypeSubstituter(bindings);
        instance->traverse(substitute, stack);

        // The body binds in the instance's own context: its arguments, and what comes before
        // the generic function.
        TraversalPayload bind(TraversalPayload::BindVariables);
        // Binding looks up the calls in the body through this linker, which can lead back into
        // findMatchingFunction and instantiate further generic functions before this one returns.
        bind.linker = this;
        instance->traverse(bind, stack);
    }
    return instance;
}

} // namespace Sorrel
