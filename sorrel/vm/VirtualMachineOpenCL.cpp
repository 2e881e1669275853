// The whole program of a machine as OpenCL C.
#include "sorrel/vm/VirtualMachine.h"

#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/vm/OpenCLPrelude.h"

#include <map>
#include <set>

namespace Sorrel
{

namespace
{

// The definitions and constructors of structures and tuples, each written once and after the
// structures and tuples it holds by value (also as array elements), so that OpenCL C knows every
// field's type where it is used.
class TypeDefinitionWriter
{
public:
    // Keeps a reference to the params and bare pointers to the structures, so both must outlive
    // the writer. Of two structures with one name, the later is the one found by name.
    TypeDefinitionWriter(const EmitOpenCLCodeParams& params_,
                         const std::vector<RefPtr<StructureType>>& structures)
        : params(params_)
    {
        for (const RefPtr<StructureType>& s : structures)
            structures_by_name[s->name] = s.getPointer();
    }

    void defineStructure(StructureType& s)
    {
        // The name is marked before the fields are visited, so a second visit, even from within
        // the recursion, returns at once.
        if (!defined_structures.insert(s.name).second)
            return;
        // The recursion appends the text of held types before this structure's own: for A holding
        // a tuple that holds B, the order is B, the tuple, A.
        for (const TypeRef& c : s.component_types)
            defineContained(*c);
        definitions += s.OpenCLCDefinition(params);
        constructors += s.OpenCLCConstructor(params, params.opencl_comments);
    }

    void defineTuple(const TupleType& t)
    {
        // The set stores counted references, hence the const_cast; the tuple must therefore be an
        // object already managed by RefPtr.
        if (!defined_tuples.insert(TypeRef(const_cast<TupleType*>(&t))).second)
            return;
        for (const TypeRef& c : t.component_types)
            defineContained(*c);
        definitions += t.OpenCLCDefinition(params.opencl_comments);
        constructors += t.OpenCLCConstructor(params.opencl_comments);
    }

    std::string definitions;
    std::string constructors;

private:
    void defineContained(const Type& t)
    {
        // Arrays are unwrapped until an element type of another kind is reached, so an array of
        // arrays of tuples still defines the tuple. Other type codes write nothing.
        if (t.type_code == TypeCode::Tuple)
            defineTuple(static_cast<const TupleType&>(t));
        else if (t.type_code == TypeCode::Array)
            defineContained(*static_cast<const ArrayType&>(t).elem_type);
        else if (t.type_code == TypeCode::Structure)
        {
            // A forward reference names its structure.
            const auto found =
                structures_by_name.find(static_cast<const NamedStructureType&>(t).name);
            if (found != structures_by_name.end())
                defineStructure(*found->second);
        }
    }

    const EmitOpenCLCodeParams& params;
    std::map<std::string, StructureType*> structures_by_name;
    std::set<std::string> defined_structures;
    TypeSet defined_tuples;
};

} // namespace

// Translates the constants and functions first, because that emission also fills params with the
// file-scope code and the tuple types read further down. Only then are the types written, and the
// pieces joined in the order OpenCL C needs.
OpenCLCodeOutput
VirtualMachine::buildOpenCLCode(const std::vector<RefPtr<TupleType>>& extra_tuple_types)
{
    EmitOpenCLCodeParams params;
    params.names_to_rename = openCLReservedWords();
    params.opencl_comments = args.opencl_comments;
    // The same option is passed to openCLPrelude below, so the translated code and the prelude
    // agree on assertions.
    params.opencl_bounds_asserts = args.opencl_bounds_asserts;

    std::string functions;
    for (const ASTNodeRef& item : linker.top_level_defs)
    {
        if (item->node_type == NodeType::NamedConstant)
            functions += item->emitOpenCLC(params) + "\n";
        else if (item->node_type == NodeType::FunctionDefinition)
        {
            const FunctionDefinition& def = static_cast<const FunctionDefinition&>(*item);
            if (def.external_func.nonNull())
            {
                // A host function has no OpenCL C body here, but the code that calls it (the
                // host's, on the device) needs the tuples of its signature.
                for (const TypeRef& t : def.signature.param_types)
                    if (t->type_code == TypeCode::Tuple)
                        params.tuple_types.insert(t);
                // The return type may be null, so it is tested before its type code is read.
                // Tuples nested inside a collected one are found later by defineContained.
                const TypeRef ret = def.returnType();
                if (ret.nonNull() && ret->type_code == TypeCode::Tuple)
                    params.tuple_types.insert(ret);
            }
            else if (def.builtin_impl.isNull() && !def.isGenericFunction())
                functions += item->emitOpenCLC(params) + "\n";
        }
    }

    TypeDefinitionWriter types(params, named_struct_types);
    // The headings are assigned, not appended, so they must be set before the first define call.
    if (params.opencl_comments)
        types.definitions = "// OpenCL structure definitions for Sorrel structs and tuples, from "
                            "VirtualMachine::buildOpenCLCode()\n";
    types.constructors = "// Constructor OpenCL code, from VirtualMachine::buildOpenCLCode()\n";
    // A tuple held by a structure is defined here already; when the loops below meet it again,
    // defined_tuples turns it away.
    for (const RefPtr<StructureType>& s : named_struct_types)
        types.defineStructure(*s);
    for (const TypeRef& t : params.tuple_types)
        types.defineTuple(static_cast<const TupleType&>(*t));
    for (const RefPtr<TupleType>& t : extra_tuple_types)
        types.defineTuple(*t);

    OpenCLCodeOutput output;
    output.type_definitions_text = std::move(types.definitions);
    // The prelude and file-scope code precede the functions because C needs a declaration before
    // its use.
    output.functions_text = types.constructors + "\n\n" +
                            openCLPrelude(args.emit_opencl_printf_calls, args.opencl_doubles,
                                          args.opencl_bounds_asserts) +
                            "\n\n" + params.file_scope_code + "\n\n" + functions;
    return output;
}

} // namespace Sorrel
