#pragma once

#include "sorrel/types/Type.h"

#include <string>
#include <vector>

namespace llvm
{
class Module;
class Type;
class Value;
} // namespace llvm

namespace Sorrel
{

// What the aggregate types share: the matching and text of their lists of component types, and the
// increments of the heap objects they hold inline.
namespace TypeSequences
{

// As many types, each pattern matching the type at its position, in order, up to the first
// that does not.
bool matchTypes(const std::vector<TypeRef>& patterns, const std::vector<TypeRef>& others,
                std::vector<TypeRef>& bindings);

// Some type of the list is other, or holds it.
bool containsType(const std::vector<TypeRef>& types, const Type& other);

// Every type of the list that has a destructor, and every such type each of them holds.
void getContainedTypesWithDestructors(const std::vector<TypeRef>& types, TypeSet& result);

// The LLVM types of an aggregate's members, one per component type; throws
// "No LLVM type for '" + aggregate + "'." where a component has none that a structure may hold.
std::vector<llvm::Type*> memberLLVMTypes(const Type& aggregate,
                                         const std::vector<TypeRef>& component_types,
                                         llvm::Module& module);

// The types' texts joined with separator.
std::string join(const std::vector<TypeRef>& types, const std::string& separator);

// A parameter of an OpenCL C constructor: a component passed by pointer comes as a constant
// pointer to constant data, written with two spaces before the name.
std::string openCLConstructorParameter(const Type& type, const std::string& name);

// Whether a value of the type is a heap object or holds one inline (in a structure, tuple or
// array, at any depth).
bool holdsHeapObjects(const Type& type);

// The increment of every heap object held inline by the structure or tuple at address, whose
// LLVM type is aggregate_type and whose members have the component types.
void emitIncrementsOfMembers(EmitLLVMCodeParams& params, llvm::Type* aggregate_type,
                             llvm::Value* address, const std::vector<TypeRef>& component_types,
                             const std::string& comment);

// The increment of the member at address whose type is member_type: a heap object is loaded
// and counted, an aggregate counts what it holds.
void emitIncrementOfMember(EmitLLVMCodeParams& params, const Type& member_type,
                           llvm::Value* member_address, const std::string& comment);

} // namespace TypeSequences
} // namespace Sorrel
