#pragma once

#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace llvm
{
class Constant;
class StructType;
class Module;
class Type;
class Value;
} // namespace llvm

namespace Sorrel
{

class Value;
struct EmitLLVMCodeParams;

// The type codes, fixed per class; the order of types starts with them. 15 is not used.
namespace TypeCode
{
constexpr int32_t Generic = 0;
constexpr int32_t Float = 1;
constexpr int32_t Double = 2;
constexpr int32_t Int = 3;
constexpr int32_t String = 4;
constexpr int32_t Char = 5;
constexpr int32_t Bool = 6;
constexpr int32_t Map = 7;
constexpr int32_t Array = 8;
constexpr int32_t VArray = 9;
constexpr int32_t Function = 10;
constexpr int32_t Structure = 11; // StructureType and OpaqueStructureType
constexpr int32_t Vector = 12;
constexpr int32_t Opaque = 13;
constexpr int32_t Sum = 14;
constexpr int32_t Tuple = 16;
} // namespace TypeCode

class Type;
typedef RefPtr<Type> TypeRef;

struct TypeRefLessThan
{
    bool operator()(const TypeRef& a, const TypeRef& b) const;
};

// A set of types in which each type enters once, however many objects describe it.
typedef std::set<TypeRef, TypeRefLessThan> TypeSet;

// The static type of an expression, argument, let variable or signature entry. Types are shared
// by counted references and many objects may describe one type, so identity decides nothing:
// two types are the same type when neither orders before the other under lessThan (sameType).
//
// A type is always a heap object held by references: the reference-counting emission records
// the type itself in the emission record's set of destructor types. Apart from address_space,
// which the parser sets where the source qualifies a type, a type does not change once made.
// Counts are not atomic: a type belongs to the compiling thread.
class Type : public RefCounted
{
public:
    explicit Type(int32_t type_code_) : type_code(type_code_) {}
    ~Type() override {}

    // The type as written in source.
    virtual std::string toString() const = 0;

    // The strict weak order of types: type code first, then each class's own fields. Allocates
    // nothing, so that signature lookups cost comparisons only.
    virtual bool lessThan(const Type& other) const = 0;

    // Whether this type, read as a pattern that may hold generic parameters, matches the
    // concrete type other. bindings, indexed by generic parameter index, is read and extended:
    // a parameter binds at its first occurrence and must match the same type at the next.
    virtual bool matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const = 0;

    // The type's representation in the module's context. Named structures (strings, varrays,
    // closures, structures) are made once per context and found by name afterwards; a name
    // that the context already holds for another structure throws BaseException.
    virtual llvm::Type* LLVMType(llvm::Module& module) const = 0;

    // The type as written in OpenCL C; throws BaseException for a type OpenCL C cannot hold.
    virtual std::string OpenCLCType() const = 0;

    // Whether OpenCL C passes a value as a pointer to constant data.
    virtual bool OpenCLPassByPointer() const { return false; }

    // Whether compiled code passes and returns the value itself, rather than its address.
    virtual bool passByValue() const { return true; }

    // The interpreter's value for an undefined result; null when the type has none.
    virtual RefPtr<Value> getInvalidValue() const;

    // The LLVM constant for an undefined result: undef unless the class says otherwise.
    virtual llvm::Constant* getInvalidLLVMValue(llvm::Module& module) const;

    // The reference-counting code of a value, emitted at the builder's insertion point of the
    // emission record. Every emitted call carries comment as named metadata (addNamedMetadata).
    // Increment: the value's count, or those of the heap objects a value holds inline.
    virtual void emitIncrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                                  const std::string& comment) const;
    // Decrement of a heap object's count, freeing it at zero (heap-allocated types only).
    virtual void emitDecrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                                  const std::string& comment) const;
    // Release of what a value that is not a heap object holds (value is its address).
    virtual void emitDestructorCall(EmitLLVMCodeParams& params, llvm::Value* value,
                                    const std::string& comment) const;

    // Whether values hold something that must be released.
    virtual bool hasDestructor() const { return false; }

    // Adds to the set the contained types whose decrement or destructor functions the release
    // of a value calls.
    virtual void getContainedTypesWithDestructors(TypeSet& types) const;

    // Whether other occurs inside this type.
    virtual bool containsType(const Type& other) const;

    // Whether values are reference-counted heap objects (strings, varrays, closures).
    virtual bool isHeapAllocated() const { return false; }

    // An OpenCL address-space qualifier the source wrote in front of the type ("constant",
    // "global", "__constant", "__global"); empty otherwise. The parser sets it on array,
    // opaque and structure types.
    std::string address_space;
    const int32_t type_code;

protected:
    // text with address_space and a space in front, where there is one.
    std::string withAddressSpace(const std::string& text) const;
};

// Neither orders before the other (compareTypes, TypeOrder.h, in one walk).
bool sameType(const Type& a, const Type& b);

inline bool TypeRefLessThan::operator()(const TypeRef& a, const TypeRef& b) const
{
    return a->lessThan(*b);
}

} // namespace Sorrel
