/*
 * Gives the composite types their text, order, generic matching, LLVM and OpenCL C forms, and the
 * code that counts references to the heap objects they hold. Most of these operations recurse into
 * the element or component types, so the answer for a nested type is built from the inside out.
 * The text is more than a display form: it also names the heap structure of a varray and the
 * OpenCL C structure of a tuple, so changing toString changes generated names. The emit methods
 * write at the builder's current insertion point, and the array loop moves that point to a new
 * block.
 */
#include "sorrel/types/AggregateTypes.h"

#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/base/Identifiers.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/types/RefCounting.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/TypeOrder.h"
#include "sorrel/types/TypeSequences.h"

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

namespace Sorrel
{

// Returns the exception instead of throwing it, so that the throw stands in the caller and the
// compiler sees that the path ends there without a return value.
static BaseException noOpenCLCType(const Type& type)
{
    return BaseException("No OpenCL C type for '" + type.toString() + "'.");
}

// Map

std::string Map::toString() const
{
    return "map<" + key_type->toString() + ", " + value_type->toString() + ">";
}

// This and the other lessThan methods leave the order to compareTypes, so a new field that tells
// two types apart has to be compared there as well.
bool Map::lessThan(const Type& other) const
{
    return compareTypes(*this, other) < 0;
}

bool Map::matchTypes(const TypeRef& /*other*/, std::vector<TypeRef>& /*bindings*/) const
{
    throw BaseException("Map::matchTypes: unimplemented.");
}

// The key and value types play no part: map<int, float> and map<string, int> have the same LLVM
// type.
llvm::Type* Map::LLVMType(llvm::Module& module) const
{
    return LLVMUtils::int32PtrType(module.getContext());
}

std::string Map::OpenCLCType() const
{
    throw noOpenCLCType(*this);
}

// ArrayType

std::string ArrayType::toString() const
{
    return withAddressSpace("array<" + elem_type->toString() + ", " + std::to_string(num_elems) +
                            ">");
}

bool ArrayType::lessThan(const Type& other) const
{
    return compareTypes(*this, other) < 0;
}

// This type is the pattern and other the candidate: array<T, 4> can match array<float, 4> but not
// array<float, 3>. The type code is tested first because the cast is valid only once the codes
// agree, and the counts are compared before the elements so that a wrong count adds no bindings.
bool ArrayType::matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const
{
    if (other->type_code != type_code)
        return false;
    const ArrayType& b = static_cast<const ArrayType&>(*other);
    return num_elems == b.num_elems && elem_type->matchTypes(b.elem_type, bindings);
}

llvm::Type* ArrayType::LLVMType(llvm::Module& module) const
{
    llvm::Type* elem = elem_type->LLVMType(module);
    // The null test has to come first, as isValidElementType reads the type it is given.
    if (elem == nullptr || !llvm::ArrayType::isValidElementType(elem))
        LLVMUtils::throwNoLLVMType(*this);
    return llvm::ArrayType::get(elem, num_elems);
}

std::string ArrayType::OpenCLCType() const
{
    return (address_space.empty() ? "__constant" : address_space) + " " + elem_type->OpenCLCType() +
           "*";
}

void ArrayType::emitIncrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                                 const std::string& comment) const
{
    // The loop below tests its condition at the bottom, so its body runs at least once. With no
    // elements it would touch element 0, then compare 1 with 0 and carry on.
    if (num_elems == 0 || !TypeSequences::holdsHeapObjects(*elem_type))
        return;
    // A loop rather than one increment per element: arrays may be long.
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Type* array_type = LLVMType(*params.module);
    llvm::Type* i64 = builder.getInt64Ty();
    llvm::BasicBlock* before = builder.GetInsertBlock();
    llvm::Function* func = before->getParent();
    llvm::BasicBlock* loop = llvm::BasicBlock::Create(builder.getContext(), "incr_loop", func);
    // Created outside the function and inserted only after the body is emitted, so that it follows
    // the blocks the body may add.
    llvm::BasicBlock* after = llvm::BasicBlock::Create(builder.getContext(), "after_incr_loop");
    builder.CreateBr(loop);

    builder.SetInsertPoint(loop);
    llvm::PHINode* index = builder.CreatePHI(i64, 2, "incr_loop_index");
    index->addIncoming(builder.getInt64(0), before);
    // The first index stays at the array that value points to; the second picks the element,
    // giving its address and not its value.
    llvm::Value* elem = builder.CreateInBoundsGEP(array_type, value, {builder.getInt64(0), index});
    TypeSequences::emitIncrementOfMember(params, *elem_type, elem, comment);
    llvm::Value* next = builder.CreateAdd(index, builder.getInt64(1));
    // The back edge comes from the block the builder is in now, which need not be loop: an element
    // that is itself an array emits a loop of its own and leaves the builder in a later block.
    // Naming loop here would then make the PHI invalid.
    index->addIncoming(next, builder.GetInsertBlock());
    // With three elements, next is 1, 2 and 3 on the successive passes, and the loop is left at 3
    // after indices 0, 1 and 2.
    builder.CreateCondBr(builder.CreateICmpNE(next, builder.getInt64(num_elems)), loop, after);

    after->insertInto(func);
    builder.SetInsertPoint(after);
}

void ArrayType::emitDestructorCall(EmitLLVMCodeParams& params, llvm::Value* value,
                                   const std::string& comment) const
{
    if (hasDestructor())
        RefCounting::emitDestructorCall(params, *this, value, comment);
}

// The array itself is not added, only what lies inside it: array<array<string, 2>, 3> adds
// array<string, 2> and then, through the recursion, string.
void ArrayType::getContainedTypesWithDestructors(TypeSet& types) const
{
    if (elem_type->hasDestructor())
        types.insert(elem_type);
    elem_type->getContainedTypesWithDestructors(types);
}

bool ArrayType::containsType(const Type& other) const
{
    return sameType(*elem_type, other) || elem_type->containsType(other);
}

// VArrayType

std::string VArrayType::toString() const
{
    return "varray<" + elem_type->toString() + ">";
}

bool VArrayType::lessThan(const Type& other) const
{
    return compareTypes(*this, other) < 0;
}

bool VArrayType::matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const
{
    return other->type_code == type_code &&
           elem_type->matchTypes(static_cast<const VArrayType&>(*other).elem_type, bindings);
}

llvm::Type* VArrayType::LLVMType(llvm::Module& module) const
{
    return LLVMUtils::pointerType(heapStructType(module));
}

llvm::StructType* VArrayType::heapStructType(llvm::Module& module) const
{
    llvm::LLVMContext& context = module.getContext();
    llvm::Type* elem = elem_type->LLVMType(module);
    if (elem == nullptr || !llvm::ArrayType::isValidElementType(elem))
        LLVMUtils::throwNoLLVMType(*this);
    llvm::Type* i64 = llvm::Type::getInt64Ty(context);
    // Looking the structure up by name keeps one structure per type in a context; creating it anew
    // each time would make LLVM rename the later ones. The zero-length array at the end marks
    // where the elements start, since their number is known only at run time.
    return LLVMUtils::getOrCreateNamedStructType(context, makeIdentifierSafe(toString()),
                                                 {i64, i64, i64, llvm::ArrayType::get(elem, 0)});
}

std::string VArrayType::OpenCLCType() const
{
    return elem_type->OpenCLCType() + "*";
}

void VArrayType::emitIncrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                                  const std::string& comment) const
{
    // One runtime function serves all element types. The cast to varray<int> works because the
    // count is the first field whatever the elements are.
    const VArrayType int_varray(new Int(32, true));
    llvm::Value* cast =
        params.ir_builder->CreatePointerCast(value, int_varray.LLVMType(*params.module));
    RefCounting::emitCommentedCall(params, params.common_functions->incr_varray_fn, cast, comment);
}

void VArrayType::emitDecrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                                  const std::string& comment) const
{
    // Unlike the increment, this passes the type itself, since giving up the last reference must
    // also release the elements.
    RefCounting::emitDecrementorCall(params, *this, value, comment, /*collect_contained=*/true);
}

void VArrayType::emitDestructorCall(EmitLLVMCodeParams& params, llvm::Value* value,
                                    const std::string& comment) const
{
    RefCounting::emitDestructorCall(params, *this, value, comment);
}

void VArrayType::getContainedTypesWithDestructors(TypeSet& types) const
{
    types.insert(elem_type);
    elem_type->getContainedTypesWithDestructors(types);
}

bool VArrayType::containsType(const Type& other) const
{
    return sameType(*elem_type, other) || elem_type->containsType(other);
}

// VectorType

std::string VectorType::toString() const
{
    return "vector<" + elem_type->toString() + ", " + std::to_string(num) + ">";
}

bool VectorType::lessThan(const Type& other) const
{
    return compareTypes(*this, other) < 0;
}

bool VectorType::matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const
{
    if (other->type_code != type_code)
        return false;
    const VectorType& b = static_cast<const VectorType&>(*other);
    return num == b.num && elem_type->matchTypes(b.elem_type, bindings);
}

llvm::Type* VectorType::LLVMType(llvm::Module& module) const
{
    llvm::Type* elem = elem_type->LLVMType(module);
    // LLVM has no fixed vector of zero lanes. The parser rejects that count, but the constructor
    // accepts it, so it is tested here again.
    if (num == 0 || elem == nullptr || !llvm::VectorType::isValidElementType(elem))
        LLVMUtils::throwNoLLVMType(*this);
    return llvm::FixedVectorType::get(elem, num);
}

std::string VectorType::OpenCLCType() const
{
    // The parser accepts 1 to 127 lanes, so vector<float, 5> can have an LLVM type and still throw
    // here.
    const bool lanes_ok = num == 2 || num == 3 || num == 4 || num == 8 || num == 16;
    const int32_t elem_code = elem_type->type_code;
    const bool elem_ok =
        elem_code == TypeCode::Float || elem_code == TypeCode::Double || elem_code == TypeCode::Int;
    if (!lanes_ok || !elem_ok)
        throw noOpenCLCType(*this);
    return elem_type->OpenCLCType() + std::to_string(num);
}

// SumType

std::string SumType::toString() const
{
    return TypeSequences::join(types, " | ");
}

bool SumType::lessThan(const Type& other) const
{
    return compareTypes(*this, other) < 0;
}

bool SumType::matchTypes(const TypeRef& /*other*/, std::vector<TypeRef>& /*bindings*/) const
{
    return false;
}

// The alternatives lie side by side and do not share storage, so the structure grows with each
// one. The tag is field 0, which puts alternative k, counted from 0, in field k + 1.
llvm::Type* SumType::LLVMType(llvm::Module& module) const
{
    llvm::LLVMContext& context = module.getContext();
    std::vector<llvm::Type*> members{llvm::Type::getInt32Ty(context)};
    for (const TypeRef& t : types)
    {
        llvm::Type* member = t->LLVMType(module);
        if (member == nullptr || !llvm::StructType::isValidElementType(member))
            LLVMUtils::throwNoLLVMType(*this);
        members.push_back(member);
    }
    return llvm::StructType::get(context, members);
}

std::string SumType::OpenCLCType() const
{
    throw noOpenCLCType(*this);
}

// TupleType

std::string TupleType::toString() const
{
    return "tuple<" + TypeSequences::join(component_types, ", ") + ">";
}

bool TupleType::lessThan(const Type& other) const
{
    return compareTypes(*this, other) < 0;
}

bool TupleType::matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const
{
    return other->type_code == type_code &&
           TypeSequences::matchTypes(
               component_types, static_cast<const TupleType&>(*other).component_types, bindings);
}

// An unnamed structure is identified by its members, so tuples with the same member types share
// one LLVM type without a lookup by name.
llvm::Type* TupleType::LLVMType(llvm::Module& module) const
{
    return llvm::StructType::get(module.getContext(),
                                 TypeSequences::memberLLVMTypes(*this, component_types, module));
}

std::string TupleType::OpenCLCType() const
{
    return makeIdentifierSafe(toString());
}

void TupleType::emitIncrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                                 const std::string& comment) const
{
    TypeSequences::emitIncrementsOfMembers(params, LLVMType(*params.module), value, component_types,
                                           comment);
}

void TupleType::emitDestructorCall(EmitLLVMCodeParams& params, llvm::Value* value,
                                   const std::string& comment) const
{
    RefCounting::emitDestructorCall(params, *this, value, comment);
}

void TupleType::getContainedTypesWithDestructors(TypeSet& types) const
{
    TypeSequences::getContainedTypesWithDestructors(component_types, types);
}

bool TupleType::containsType(const Type& other) const
{
    return TypeSequences::containsType(component_types, other);
}

// C needs a complete type for a member, so the definition of a tuple used as a component must come
// earlier in the OpenCL C source than this one.
std::string TupleType::OpenCLCDefinition(bool emit_comments) const
{
    std::string s;
    if (emit_comments)
        s += "// Definition of tuple " + toString() + "\n";
    s += "typedef struct\n{\n";
    for (size_t i = 0; i < component_types.size(); ++i)
        s += "\t" + component_types[i]->OpenCLCType() + " field_" + std::to_string(i) + ";\n";
    s += "} " + OpenCLCType() + ";\n\n";
    return s;
}

std::string TupleType::OpenCLCConstructor(bool emit_comments) const
{
    // The one name serves as return type, as prefix of the function name and as type of the local
    // s_, so it has to equal the name in OpenCLCDefinition.
    const std::string m = OpenCLCType();
    std::string s;
    if (emit_comments)
        s += "// Constructor for " + toString() + "\n";
    s += m + " " + m + "_cnstr(";
    for (size_t i = 0; i < component_types.size(); ++i)
    {
        if (i > 0)
            s += ", ";
        s += TypeSequences::openCLConstructorParameter(*component_types[i],
                                                       "field_" + std::to_string(i));
    }
    s += ") { " + m + " s_; ";
    for (size_t i = 0; i < component_types.size(); ++i)
    {
        const std::string field = "field_" + std::to_string(i);
        // A component passed by pointer is copied through it: a nested tuple in first place gives
        // "s_.field_0 = *field_0; ". This must agree with the parameter form chosen by
        // openCLConstructorParameter.
        s += "s_." + field + " = " + (component_types[i]->OpenCLPassByPointer() ? "*" : "") +
             field + "; ";
    }
    s += "return s_; }\n\n";
    return s;
}

} // namespace Sorrel
