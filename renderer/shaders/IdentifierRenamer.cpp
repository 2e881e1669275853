/*
 * Replaces identifiers with their hashed forms, in parsed source text and in already mangled
 * kernel text. For source, the text is parsed, a visitor renames the tree's nodes in place, the
 * structure types are rebuilt under new names, and the result is printed. These steps share one
 * IdentifierRenamer, whose answer depends on the name alone, so definitions and uses agree without
 * any scope tracking. Mangled text takes a separate path: a fixed table of string replacements
 * that uses hashedName directly, and so depends neither on the renamer's enabled setting nor on
 * its collision record.
 */
#include "renderer/shaders/IdentifierRenamer.h"

#include "renderer/shaders/HashedName.h"
#include "renderer/shaders/ShaderSourceText.h"
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/FunctionExpression.h"
#include "sorrel/nodes/LetASTNode.h"
#include "sorrel/nodes/NamedConstant.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/types/GenericSubstitution.h"
#include "sorrel/types/StructureType.h"
#include "foundation/Exception.h"
#include "foundation/Lock.h"
#include "foundation/StringUtils.h"

#include <unordered_set>
#include <utility>
#include <vector>

using Sorrel::TypeRef;

// Taking a name out makes rename hash it, so calls would no longer spell the built-in's own name.
// Element names and names beginning with "tuple" are absent because keepsName recognises them by
// pattern.
const char* const IdentifierRenamer::reserved_names[] = {"main",
                                                         "testExternalFunc",
                                                         "op_lt",
                                                         "op_gt",
                                                         "op_eq",
                                                         "op_neq",
                                                         "op_lte",
                                                         "op_gte",
                                                         "op_add",
                                                         "op_mul",
                                                         "op_div",
                                                         "op_sub",
                                                         "op_unary_minus",
                                                         "floor",
                                                         "ceil",
                                                         "sqrt",
                                                         "sin",
                                                         "cos",
                                                         "acos",
                                                         "tan",
                                                         "atan",
                                                         "atan2",
                                                         "exp",
                                                         "log",
                                                         "abs",
                                                         "truncateToInt",
                                                         "sign",
                                                         "toFloat",
                                                         "toDouble",
                                                         "toInt",
                                                         "length",
                                                         "map",
                                                         "inBounds",
                                                         "pow",
                                                         "shuffle",
                                                         "min",
                                                         "max",
                                                         "dot",
                                                         "makeVArray",
                                                         "iterate",
                                                         "fold",
                                                         "update",
                                                         "elem",
                                                         "v",
                                                         "sample2DTextureVec3",
                                                         "noise",
                                                         "noise4Valued",
                                                         "fbm",
                                                         "fbm4Valued",
                                                         "gridNoise",
                                                         "meanCurvature",
                                                         "voronoi",
                                                         "voronoi3d",
                                                         "posOS",
                                                         "mod",
                                                         "print",
                                                         "isFinite",
                                                         "vec2",
                                                         "vec3",
                                                         "vec4",
                                                         "mat2x2",
                                                         "mat3x3",
                                                         "mat4x4",
                                                         "FullHitInfo",
                                                         "BasicMaterialData",
                                                         "SpectralVector",
                                                         "Colour3",
                                                         "ScatterArgs",
                                                         "ScatterResults",
                                                         "EvaluateBSDFArgs",
                                                         "EvalBSDFResults",
                                                         "field_0",
                                                         "field_1",
                                                         "field_2",
                                                         "field_3"};
// The header declares the array without a bound, so its size can be computed only after the
// definition above.
const size_t IdentifierRenamer::num_reserved_names =
    sizeof(IdentifierRenamer::reserved_names) / sizeof(IdentifierRenamer::reserved_names[0]);
// Adding or removing a name stops the build until this count is changed too.
static_assert(sizeof(IdentifierRenamer::reserved_names) / sizeof(const char*) == 75,
              "the reserved list");

IdentifierRenamer::IdentifierRenamer(bool enabled_)
    : enabled(enabled_), reserved(reserved_names, reserved_names + num_reserved_names)
{
}

bool IdentifierRenamer::keepsName(const std::string& name) const
{
    if (reserved.count(name) != 0)
        return true;
    // The search starts after the "e" and finds no other character when the rest is all digits:
    // "e12" is kept, while "e1x" stops at the "x" and is hashed. The size test excludes a bare
    // "e", for which the search would also find nothing.
    if (name.size() >= 2 && name[0] == 'e' &&
        name.find_first_not_of("0123456789", 1) == std::string::npos)
        return true;
    return StringUtils::hasPrefix(name, "tuple");
}

std::string IdentifierRenamer::rename(const std::string& name) const
{
    // Needs no lock, since enabled and reserved are const after construction. Names returned here
    // are not entered in the collision record.
    if (!enabled || keepsName(name))
        return name;
    // The hash depends on the name alone, so it is computed before the lock is taken; the mutex
    // guards just the map.
    std::string hashed = hashedName(name);
    Lock lock(mutex);
    // emplace leaves an existing entry as it is. Renaming "foo" a second time finds "foo" stored
    // and passes; a different name with the same hashed form finds "foo" and throws, and the first
    // name stays recorded.
    const auto inserted = names_by_hashed_form.emplace(hashed, name);
    if (!inserted.second && inserted.first->second != name)
        throw Vestra::Exception("Hashed name collision between '" + inserted.first->second +
                                "' and '" + name + "'.");
    return hashed;
}

TypeRef renameStructureTypes(const IdentifierRenamer& renamer, const TypeRef& type)
{
    return Sorrel::replaceLeafTypes(
        type,
        [&](const TypeRef& leaf) -> TypeRef
        {
            // Leaves other than structures carry no name to rename.
            if (leaf->type_code != Sorrel::TypeCode::Structure)
                return leaf;
            const std::string& name = static_cast<const Sorrel::NamedStructureType&>(*leaf).name;
            const std::string renamed = renamer.rename(name);
            // For a kept name the original leaf is returned, so a full structure type is not
            // reduced to a bare reference.
            if (renamed == name)
                return leaf;
            // The reference holds the new name but not the fields; the definition itself is
            // rebuilt in renameShaderFunctions. The address space belongs to the type object, so
            // it has to be copied over by hand.
            const TypeRef reference = new Sorrel::OpaqueStructureType(renamed);
            reference->address_space = leaf->address_space;
            return reference;
        });
}

void RenamerVisitor::visit(Sorrel::ASTNode& node, Sorrel::TraversalPayload& /*payload*/)
{
    using namespace Sorrel;
    // Each case changes just the node at hand; reaching its children is the traversal's work. Node
    // kinds without a case stay as they are.
    switch (node.node_type)
    {
    case NodeType::FunctionDefinition:
    {
        FunctionDefinition& def = static_cast<FunctionDefinition&>(node);
        def.signature.name = renamer->rename(def.signature.name);
        for (size_t i = 0; i < def.parameters.size(); ++i)
        {
            def.parameters[i].name = renamer->rename(def.parameters[i].name);
            def.parameters[i].type = renameStructureTypes(*renamer, def.parameters[i].type);
            // The signature holds the parameter types a second time, so it takes the renamed type
            // as well. The bound check covers a signature with fewer types than there are
            // parameters.
            if (i < def.signature.param_types.size())
                def.signature.param_types[i] = def.parameters[i].type;
        }
        def.explicit_return_type = renameStructureTypes(*renamer, def.explicit_return_type);
        break;
    }
    case NodeType::FunctionExpression:
    {
        FunctionExpression& call = static_cast<FunctionExpression&>(node);
        // An empty name means the call has no static function name. rename would hash even the
        // empty string and so turn it into a call by name.
        if (!call.static_function_name.empty())
            call.static_function_name = renamer->rename(call.static_function_name);
        break;
    }
    case NodeType::Variable:
    {
        Variable& var = static_cast<Variable&>(node);
        // Gives the same result as for the parameter, let variable or constant it refers to, so
        // the reference still resolves.
        var.name = renamer->rename(var.name);
        break;
    }
    case NodeType::LetASTNode:
        // One let can bind several variables, each with its own declared type.
        for (LetNodeVar& var : static_cast<LetASTNode&>(node).vars)
        {
            var.name = renamer->rename(var.name);
            var.declared_type = renameStructureTypes(*renamer, var.declared_type);
        }
        break;
    case NodeType::NamedConstant:
    {
        NamedConstant& constant = static_cast<NamedConstant&>(node);
        constant.name = renamer->rename(constant.name);
        constant.declared_type = renameStructureTypes(*renamer, constant.declared_type);
        break;
    }
    default:
        break;
    }
}

namespace
{

// Renames each node once, however often the pass reaches it.
class OnceRenamerVisitor final : public Sorrel::ASTNodeVisitor
{
public:
    explicit OnceRenamerVisitor(const IdentifierRenamer* renamer)
        : inner(new RenamerVisitor(renamer))
    {
    }

    void visit(Sorrel::ASTNode& node, Sorrel::TraversalPayload& payload) override
    {
        // A second visit would do harm: a hashed name starts with "l" and is not reserved, so
        // rename would hash it again, and a definition and its calls could end up with different
        // names.
        if (visited.insert(&node).second)
            inner->visit(node, payload);
    }

private:
    RefPtr<RenamerVisitor> inner;
    // Addresses serve as identities, which holds while the tree stays alive during the pass;
    // RenamerVisitor changes nodes in place and does not replace them.
    std::unordered_set<const Sorrel::ASTNode*> visited;
};

} // namespace

std::string renameShaderFunctions(const IdentifierRenamer& renamer, const std::string& source)
{
    using namespace Sorrel;
    ParsedShaderText text(source);
    text.visitAll(new OnceRenamerVisitor(&renamer));
    // The structure definitions are kept in their own list, beside the nodes that visitAll walks.
    // The loop variable is a reference, so the assignment at the end replaces the list's entry,
    // which print then writes out.
    for (RefPtr<StructureType>& type : text.structures)
    {
        std::vector<TypeRef> field_types;
        std::vector<std::string> field_names;
        for (size_t i = 0; i < type->component_types.size(); ++i)
        {
            field_types.push_back(renameStructureTypes(renamer, type->component_types[i]));
            // Field names go through the same rename as called functions, so a field access, being
            // a call to the field's getter, still matches its field.
            field_names.push_back(renamer.rename(type->component_names[i]));
        }
        // A new type is built from the old one's name and the collected fields; names and types
        // stay paired by index.
        type = new StructureType(renamer.rename(type->name), field_types, field_names);
    }
    return text.print();
}

// The bound is fixed in the header: with fewer entries the array would end in null pointers, from
// which renameMangledFunctionNames would build strings. Two of the entries are adjacent literals
// that join into one name, so a comma dropped between entries would silently merge two of them.
// The structure names in the suffixes, such as FullHitInfo, are reserved and therefore appear in
// clear.
const char* const gpu_support_mangled_names[num_gpu_support_mangled_names] = {
    "sampleTexDummy_int__vec2__FullHitInfo_",
    "sampleTexRaw_int__vec2__FullHitInfo_",
    "sampleTexDummyForUV_int__vec2__FullHitInfo_",
    "sampleTexScalarDummy_int__vec2__int__FullHitInfo_",
    "evalTexDerivsForST_int__vec2__FullHitInfo_",
    "getTexCoords_int__FullHitInfo_",
    "getWorldToObMatrix_FullHitInfo_",
    "getObToWorldMatrixRows_FullHitInfo_",
    "getSample_int__int__int____global_array_float__28__",
    "getSamplePair_int__int__int____global_array_float__28__",
    "spectralReflectanceForSorrel_Colour3__SpectralVector_",
    "evalG_float__float_",
    "evalAvSpecAlbedo_float__float_",
    "evalSpecularAlbedo_float__float__float_",
    "sampleVisMicrofacetNormal_float__vec4__vec4__vec2__float_",
    "getNAndKForWavelength_BasicMaterialData__int__float_",
    "evalBasicScalarMatParameter_FullHitInfo__BasicMaterialData__int_",
    "evalBasicScalarMatParameterConstOnly_FullHitInfo__BasicMaterialData__int_",
    "evalBasicSpectrumMatParameter_FullHitInfo__vec4__vec4__SpectralVector__BasicMaterialData__"
    "int_",
    ("evalBasicSpectrumMatParameterConstOnly_FullHitInfo__vec4__vec4__SpectralVector__"
     "BasicMaterialData__int_"),
    "evalBasicDisplaceMatParameter_FullHitInfo__BasicMaterialData__int_",
    "evalBasicDisplaceMatParameterConstOnly_FullHitInfo__BasicMaterialData__int_",
    "evalBasicPartialDerivs_FullHitInfo__BasicMaterialData__int_",
    "evalBasicIntData_BasicMaterialData__int_",
    "evalBasicBoolData_BasicMaterialData__int_",
    "evalBasicFloatData_BasicMaterialData__int_",
    "evalBasicNormalMappedNormal_FullHitInfo__vec4__BasicMaterialData__int_",
    // The coat's sampling table, which the coating and the thin sheet read.
    "evalCoatSampleScale_float__float_"};

std::string renameMangledFunctionNames(const std::string& text)
{
    // The 28 (hashed whole name, repaired form) pairs, computed once.
    static const std::vector<std::pair<std::string, std::string>> repairs = []
    {
        // Runs on the first call; initialisation of a function-local static is thread-safe, so
        // concurrent first callers wait for the finished list.
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const char* entry : gpu_support_mangled_names)
        {
            const std::string mangled(entry);
            // Each entry must contain a "_"; without one, substr(underscore) below would throw
            // std::out_of_range.
            const size_t underscore = mangled.find('_');
            // For "evalG_float__float_" the underscore is at 5, so the hash of the whole name is
            // paired with the hash of "evalG" followed by "_float__float_". The base names must
            // stay out of reserved_names, or rename would leave them in clear and the two
            // spellings would differ.
            pairs.emplace_back(hashedName(mangled), hashedName(mangled.substr(0, underscore)) +
                                                        mangled.substr(underscore));
        }
        return pairs;
    }();
    std::string result = text;
    // Works on plain text without parsing, one full pass over the text per pair.
    for (const auto& repair : repairs)
        result = StringUtils::replaceAll(result, repair.first, repair.second);
    return result;
}
