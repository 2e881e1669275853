/*
 * Gives the scalar types their matching rules, their LLVM and OpenCL C forms and the values that
 * stand for an invalid result. Matching compares type codes, except that Int also compares width
 * and signedness and GenericType binds a parameter to the type it meets. String is the one type
 * here that is counted: its increment goes to the shared run-time function, its decrement to a
 * function declared per type through RefCounting.
 */
#include "sorrel/types/ScalarTypes.h"

#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/types/RefCounting.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "sorrel/values/Value.h"

#include <llvm/ADT/APFloat.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Module.h>

#include <cstring>

namespace Sorrel
{

// Enough for types whose objects carry no further state that tells them apart.
static bool sameCode(const Type& a, const TypeRef& b)
{
    return a.type_code == b->type_code;
}

// Float

bool Float::matchTypes(const TypeRef& other, std::vector<TypeRef>& /*bindings*/) const
{
    return sameCode(*this, other);
}

llvm::Type* Float::LLVMType(llvm::Module& module) const
{
    return llvm::Type::getFloatTy(module.getContext());
}

std::string Float::OpenCLCType() const
{
    return withAddressSpace("float");
}

RefPtr<Value> Float::getInvalidValue() const
{
    const uint32_t bits = 0x7FC00000u;
    float nan;
    // Copying the bytes gives the float exactly these bits; reading the integer through a float
    // pointer would break the aliasing rules.
    std::memcpy(&nan, &bits, sizeof(nan));
    return new FloatValue(nan);
}

llvm::Constant* Float::getInvalidLLVMValue(llvm::Module& module) const
{
    // Compiled code gets a signalling NaN where getInvalidValue gives a quiet one. Both are NaN,
    // but their bits differ, so results must be tested for being NaN and not compared bit by bit.
    return llvm::ConstantFP::get(module.getContext(),
                                 llvm::APFloat::getSNaN(llvm::APFloat::IEEEsingle()));
}

// Double

bool Double::matchTypes(const TypeRef& other, std::vector<TypeRef>& /*bindings*/) const
{
    return sameCode(*this, other);
}

llvm::Type* Double::LLVMType(llvm::Module& module) const
{
    return llvm::Type::getDoubleTy(module.getContext());
}

std::string Double::OpenCLCType() const
{
    return withAddressSpace("double");
}

RefPtr<Value> Double::getInvalidValue() const
{
    const uint64_t bits = 0x7FF8000000000000ull;
    double nan;
    // A byte copy for the same reason as in Float, here over 8 bytes; both sides must have the
    // same size.
    std::memcpy(&nan, &bits, sizeof(nan));
    return new DoubleValue(nan);
}

llvm::Constant* Double::getInvalidLLVMValue(llvm::Module& module) const
{
    return llvm::ConstantFP::get(module.getContext(),
                                 llvm::APFloat::getSNaN(llvm::APFloat::IEEEdouble()));
}

// Int

std::string Int::toString() const
{
    const std::string stem = is_signed ? "int" : "uint";
    // 32 bits is the default width and is left out: 32 unsigned gives "uint", 16 signed gives
    // "int16". Release function names are built from type texts, so changing this changes those
    // names.
    return num_bits == 32 ? stem : stem + std::to_string(num_bits);
}

bool Int::matchTypes(const TypeRef& other, std::vector<TypeRef>& /*bindings*/) const
{
    if (!sameCode(*this, other))
        return false;
    // The cast is valid only because the type codes were found equal first.
    const Int& b = static_cast<const Int&>(*other);
    return num_bits == b.num_bits && is_signed == b.is_signed;
}

llvm::Type* Int::LLVMType(llvm::Module& module) const
{
    // LLVM integers carry no sign, so int and uint both become i32; code that divides, compares or
    // widens must take the signedness from is_signed.
    return llvm::Type::getIntNTy(module.getContext(), static_cast<unsigned>(num_bits));
}

std::string Int::OpenCLCType() const
{
    const std::string prefix = is_signed ? "" : "u";
    switch (num_bits)
    {
    case 16:
        return prefix + "short";
    case 32:
        return prefix + "int";
    case 64:
        return prefix + "long";
    default:
        throw BaseException("No OpenCL type for int with num bits=" + std::to_string(num_bits));
    }
}

RefPtr<Value> Int::getInvalidValue() const
{
    return new IntValue(0, true);
}

llvm::Constant* Int::getInvalidLLVMValue(llvm::Module& module) const
{
    // The zero is built in the type's own width, so an int16 gets an i16 constant.
    return llvm::ConstantInt::get(LLVMType(module), 0);
}

// Bool

bool Bool::matchTypes(const TypeRef& other, std::vector<TypeRef>& /*bindings*/) const
{
    return sameCode(*this, other);
}

llvm::Type* Bool::LLVMType(llvm::Module& module) const
{
    return llvm::Type::getInt1Ty(module.getContext());
}

// String

bool String::matchTypes(const TypeRef& other, std::vector<TypeRef>& /*bindings*/) const
{
    return sameCode(*this, other);
}

llvm::StructType* String::heapStructType(llvm::Module& module)
{
    llvm::LLVMContext& context = module.getContext();
    llvm::Type* i64 = llvm::Type::getInt64Ty(context);
    // The array of length 0 marks where the bytes start without giving their number: after three
    // 8-byte fields they begin at offset 24. The size of this structure therefore covers the
    // header only, and an allocation must add the string's length.
    return LLVMUtils::getOrCreateNamedStructType(
        context, "string",
        {i64, i64, i64, llvm::ArrayType::get(llvm::Type::getInt8Ty(context), 0)});
}

llvm::Type* String::LLVMType(llvm::Module& module) const
{
    return LLVMUtils::pointerType(heapStructType(module));
}

void String::emitIncrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                              const std::string& comment) const
{
    // The run-time function record must be set before this is called; a null function in it makes
    // emitCommentedCall throw.
    RefCounting::emitCommentedCall(params, params.common_functions->incr_string_fn, value, comment);
}

void String::emitDecrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                              const std::string& comment) const
{
    // The heap structure holds only integers and bytes, so there are no contained types to
    // collect.
    RefCounting::emitDecrementorCall(params, *this, value, comment, /*collect_contained=*/false);
}

// CharType

bool CharType::matchTypes(const TypeRef& other, std::vector<TypeRef>& /*bindings*/) const
{
    return sameCode(*this, other);
}

llvm::Type* CharType::LLVMType(llvm::Module& module) const
{
    return llvm::Type::getInt32Ty(module.getContext());
}

// OpaqueType

std::string OpaqueType::toString() const
{
    return withAddressSpace("opaque");
}

bool OpaqueType::matchTypes(const TypeRef& other, std::vector<TypeRef>& /*bindings*/) const
{
    return sameCode(*this, other);
}

llvm::Type* OpaqueType::LLVMType(llvm::Module& module) const
{
    return LLVMUtils::int32PtrType(module.getContext());
}

std::string OpaqueType::OpenCLCType() const
{
    return withAddressSpace("void*");
}

// GenericType

bool GenericType::matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const
{
    // The index is used as a slot number in bindings, so it must be zero or more.
    const size_t i = static_cast<size_t>(generic_type_param_index);
    // A parameter already bound accepts only the same type again, so f(T, T) matches (int, int)
    // but not (int, float). A null slot counts as unbound.
    if (i < bindings.size() && bindings[i].nonNull())
        return sameType(*bindings[i], *other);
    // Parameters may be met out of order: with index 1 and empty bindings the vector grows to 2,
    // slot 0 stays null and slot 1 takes the type. A binding is not undone if the surrounding
    // match fails later.
    if (bindings.size() < i + 1)
        bindings.resize(i + 1);
    bindings[i] = other;
    return true;
}

llvm::Type* GenericType::LLVMType(llvm::Module& /*module*/) const
{
    return nullptr;
}

} // namespace Sorrel
