/*
 * Writes, as LLVM IR, the functions that count references to strings, varrays and closures and
 * release what values hold. For each type with a destructor, emitReleaseFunctionBodies emits a
 * decrementor, which calls the destructor on the last reference, and then the destructor, which
 * calls the release functions of the parts. At run time a release thus descends through the value:
 * dropping the last varray of strings lowers the count of each string, then frees the varray. The
 * emitters look a function up in the module first and leave one that has a body alone, so they can
 * run again. The free definitions must be in the record before decrementors are emitted.
 */
#include "sorrel/nodes/RefCountingCode.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/StructureType.h"

#include "foundation/StringUtils.h"

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

namespace Sorrel
{
namespace RefCounting
{

namespace
{

// The structure a value of the heap type points to.
llvm::StructType* heapStructType(const Type& type, llvm::Module& module)
{
    // The casts below rely on type_code naming the real class of the type. The throw also guards
    // the emitters, which ask for the layout before they touch any field.
    switch (type.type_code)
    {
    case TypeCode::String:
        return String::heapStructType(module);
    case TypeCode::VArray:
        return static_cast<const VArrayType&>(type).heapStructType(module);
    case TypeCode::Function:
        return static_cast<const Function&>(type).heapStructType(module);
    default:
        throw BaseException("Internal error: '" + type.toString() +
                            "' is not a reference-counted type.");
    }
}

llvm::ConstantInt* int64Constant(llvm::LLVMContext& context, uint64_t value)
{
    // getInt64Ty returns an IntegerType, which selects the overload of get that yields a
    // ConstantInt rather than a plain Constant.
    return llvm::ConstantInt::get(llvm::Type::getInt64Ty(context), value);
}

// The release of one component or element of type element_type held at address: a heap object
// is loaded and handed to its decrementor, anything else to its destructor by address.
void emitReleaseAt(llvm::Module& module, llvm::IRBuilderBase& builder,
                   const TypeRef& element_type, llvm::Value* address)
{
    // Only a call is emitted here, never the callee's body. The body comes from a separate
    // emitDecrementorForType or emitDestructorForType for element_type, so that type must be among
    // those the build emits release functions for.
    if (element_type->isHeapAllocated())
    {
        // The LLVM type of a heap type is itself a pointer, so the slot is read once to get the
        // object that the decrementor takes.
        llvm::Value* object = builder.CreateLoad(element_type->LLVMType(module), address);
        llvm::Function* decrementor = getOrInsertDecrementorForType(module, element_type);
        builder.CreateCall(decrementor->getFunctionType(), decrementor, {object});
    }
    else
    {
        llvm::Function* destructor = getOrInsertDestructorForType(module, element_type);
        builder.CreateCall(destructor->getFunctionType(), destructor, {address});
    }
}

// The releases of the components of a tuple or structure with destructors, at the addresses
// named prefix + the component's name + " ptr".
void emitComponentReleases(llvm::Module& module, llvm::IRBuilderBase& builder,
                           llvm::Value* aggregate, llvm::StructType* llvm_type,
                           const std::vector<TypeRef>& components,
                           const std::vector<std::string>& address_names)
{
    // components and address_names run in parallel, and i is also the field number in llvm_type. A
    // component without a destructor is skipped but still uses up its index: if only the second of
    // two needs a release, the address is that of field 1.
    for (size_t i = 0; i < components.size(); ++i)
    {
        if (!components[i]->hasDestructor())
            continue;
        llvm::Value* address = builder.CreateStructGEP(llvm_type, aggregate,
                                                       static_cast<unsigned>(i), address_names[i]);
        emitReleaseAt(module, builder, components[i], address);
    }
}

// Emits a loop that releases the elements from index 0 upwards and leaves the builder in
// "afterloop", where the caller goes on. For 3 elements the index takes the values 0, 1 and 2;
// after the last, next is 3, equals the length, and the loop ends.
void emitVArrayElementReleases(llvm::Module& module, llvm::IRBuilderBase& builder,
                               llvm::Function* func, const VArrayType& varray,
                               llvm::Value* object)
{
    llvm::LLVMContext& context = module.getContext();
    llvm::Type* i64 = llvm::Type::getInt64Ty(context);
    llvm::StructType* layout = varray.heapStructType(module);
    // Field 1 of the heap structure is the length and field 3 the element array. The length is
    // loaded once, ahead of the loop, and serves both the test for empty and the loop condition.
    llvm::Value* num_elems_ptr = builder.CreateStructGEP(layout, object, 1, "num elems ptr");
    llvm::Value* num_elems = builder.CreateLoad(i64, num_elems_ptr, "num elems");

    // An empty varray skips the loop, whose test stands at its end.
    llvm::BasicBlock* before = builder.GetInsertBlock();
    llvm::BasicBlock* loop = llvm::BasicBlock::Create(context, "loop", func);
    llvm::BasicBlock* after = llvm::BasicBlock::Create(context, "afterloop", func);
    // The test for zero is needed because the loop compares only after a pass: with length 0 the
    // first pass would touch element 0, and next would be 1, which is not equal to 0, so the loop
    // would run on.
    builder.CreateCondBr(builder.CreateICmpEQ(num_elems, int64Constant(context, 0)), after, loop);

    builder.SetInsertPoint(loop);
    llvm::PHINode* index = builder.CreatePHI(i64, 2, "loop_index_var");
    index->addIncoming(int64Constant(context, 0), before);
    llvm::Value* data_ptr = builder.CreateStructGEP(layout, object, 3, "data_ptr");
    // The first index, 0, steps through the pointer to the array and the second picks the element.
    // The result is an address, as emitReleaseAt expects, not a loaded element.
    llvm::Value* element = builder.CreateInBoundsGEP(layout->getElementType(3), data_ptr,
                                                     {int64Constant(context, 0), index});
    emitReleaseAt(module, builder, varray.elem_type, element);
    llvm::Value* next = builder.CreateAdd(index, int64Constant(context, 1), "next_var");
    llvm::Value* more = builder.CreateICmpNE(next, num_elems, "loopcond");
    // The back edge is recorded from the block the builder stands in now, not from loop itself, so
    // the PHI stays right even if the release code were to open further blocks.
    index->addIncoming(next, builder.GetInsertBlock());
    builder.CreateCondBr(more, loop, after);
    builder.SetInsertPoint(after);
}

} // namespace

// Returns the function called name, creating it if the module has none. One that already has a
// body is returned as it is, so a second call adds no second increment; a mere declaration gets
// its body here.
llvm::Function* emitIncrementRefCount(llvm::Module& module, const std::string& name,
                                      const TypeRef& type)
{
    llvm::LLVMContext& context = module.getContext();
    llvm::FunctionType* func_type = llvm::FunctionType::get(
        llvm::Type::getVoidTy(context), {type->LLVMType(module)}, /*isVarArg=*/false);
    // Comparing function types by pointer is enough, since LLVM keeps one object per distinct
    // function type in a context. A name taken by another type throws before any code is emitted.
    llvm::Function* func = module.getFunction(name);
    if (func == nullptr)
        func = llvm::Function::Create(func_type, llvm::Function::ExternalLinkage, name, module);
    else if (func->getFunctionType() != func_type)
        throw BaseException("Internal error: '" + name +
                            "' is already declared in the module with another type.");
    if (!func->empty())
        return func;

    llvm::IRBuilder<> builder(llvm::BasicBlock::Create(context, "entry", func));
    llvm::Type* i64 = llvm::Type::getInt64Ty(context);
    // The count is the first word in all three heap layouts, so field 0 serves whichever type is
    // given. A count of 1 becomes 2.
    llvm::Value* ref_ptr =
        builder.CreateStructGEP(heapStructType(*type, module), func->getArg(0), 0, "ref_ptr");
    llvm::Value* ref_count = builder.CreateLoad(i64, ref_ptr, "ref_count");
    builder.CreateStore(
        builder.CreateAdd(ref_count, int64Constant(context, 1), "incremented_ref_count"), ref_ptr);
    builder.CreateRetVoid();
    return func;
}

// Overwrites the three increment fields of the record; on a module that already holds the
// functions, it sets them to the same ones again.
void emitIncrementFunctions(llvm::Module& module, const llvm::DataLayout& /*data_layout*/,
                            RuntimeFunctionSet& common_functions)
{
    common_functions.incr_string_fn =
        emitIncrementRefCount(module, "incrStringRefCount", new String());
    common_functions.incr_varray_fn =
        emitIncrementRefCount(module, "incrVArrayRefCount", new VArrayType(new Int(32, true)));
    common_functions.incr_closure_fn =
        emitIncrementRefCount(module, "incrClosureRefCount", makeBaseClosureType());
}

// Emits five blocks: "entry" reads count and flags, "then" destroys, "heap_allocated_then_BB"
// frees, "else" stores the lowered count, and all paths meet in "merge". A count of 3 goes through
// "else" and leaves 2; a count of 1 with flags 0 runs the destructor but frees nothing, as suits
// an object in a stack frame.
void emitDecrementorForType(llvm::Module& module, const llvm::DataLayout& /*data_layout*/,
                            const RuntimeFunctionSet& common_functions, const TypeRef& type)
{
    if (!type->isHeapAllocated())
        return;
    llvm::Function* func = getOrInsertDecrementorForType(module, type);
    if (!func->empty())
        return;

    llvm::LLVMContext& context = module.getContext();
    llvm::Type* i64 = llvm::Type::getInt64Ty(context);
    llvm::BasicBlock* entry = llvm::BasicBlock::Create(context, "entry", func);
    llvm::BasicBlock* then_block = llvm::BasicBlock::Create(context, "then", func);
    llvm::BasicBlock* heap_block = llvm::BasicBlock::Create(context, "heap_allocated_then_BB", func);
    llvm::BasicBlock* else_block = llvm::BasicBlock::Create(context, "else", func);
    llvm::BasicBlock* merge = llvm::BasicBlock::Create(context, "merge", func);

    llvm::IRBuilder<> builder(entry);
    llvm::Value* object = func->getArg(0);
    llvm::StructType* layout = heapStructType(*type, module);
    // Count and flags are both loaded in "entry", which dominates the other blocks, so these can
    // use the values without a second load. The flags are also read before the destructor runs.
    llvm::Value* ref_ptr = builder.CreateStructGEP(layout, object, 0, "ref_ptr");
    llvm::Value* ref_count = builder.CreateLoad(i64, ref_ptr, "ref_count");
    // A closure has no length word: its flags come second.
    const unsigned flags_field = type->type_code == TypeCode::Function ? 1 : 2;
    llvm::Value* flags_ptr = builder.CreateStructGEP(layout, object, flags_field, "flags_ptr");
    llvm::Value* flags = builder.CreateLoad(i64, flags_ptr, "flags_val");
    builder.CreateCondBr(builder.CreateICmpEQ(ref_count, int64Constant(context, 1)), then_block,
                         else_block);

    builder.SetInsertPoint(then_block);
    // The destructor must come before the free call, because it reads the object to find what to
    // release.
    llvm::Function* destructor = getOrInsertDestructorForType(module, type);
    builder.CreateCall(destructor->getFunctionType(), destructor, {object});
    // This is a comparison with exactly 1, not a test of one bit: any other flags value goes to
    // "merge" without a free.
    builder.CreateCondBr(builder.CreateICmpEQ(flags, int64Constant(context, 1)), heap_block,
                         merge);

    builder.SetInsertPoint(heap_block);
    // Of the heap types only strings, varrays and closures get this far, as heapStructType throws
    // for others. The free definition must exist even if every object of the type lives on the
    // stack, since the call is emitted regardless and a missing one throws.
    emitFreeCall(module, builder, common_functions, type, object);
    builder.CreateBr(merge);

    builder.SetInsertPoint(else_block);
    builder.CreateStore(builder.CreateSub(ref_count, int64Constant(context, 1)), ref_ptr);
    builder.CreateBr(merge);

    builder.SetInsertPoint(merge);
    builder.CreateRetVoid();
}

// The argument is the object pointer for a heap type and the address of the value for others,
// matching the two calls in emitReleaseAt. Nothing here frees the value's own memory; for a heap
// object that is left to the decrementor.
void emitDestructorForType(llvm::Module& module, const llvm::DataLayout& /*data_layout*/,
                           const RuntimeFunctionSet& /*common_functions*/, const TypeRef& type)
{
    llvm::Function* func = getOrInsertDestructorForType(module, type);
    if (!func->empty())
        return;
    llvm::LLVMContext& context = module.getContext();
    llvm::IRBuilder<> builder(llvm::BasicBlock::Create(context, "entry", func));
    llvm::Value* value = func->getArg(0);

    switch (type->type_code)
    {
    case TypeCode::Tuple:
    {
        const TupleType& tuple = static_cast<const TupleType&>(*type);
        std::vector<std::string> names;
        // One name is built for each component, with or without a destructor, to keep the list in
        // step with the component indices. The first is the type's text followed by ".field_0
        // ptr".
        for (size_t i = 0; i < tuple.component_types.size(); ++i)
            names.push_back(type->toString() + ".field_" + StringUtils::toString(uint64_t(i)) +
                            " ptr");
        emitComponentReleases(module, builder, value,
                              llvm::cast<llvm::StructType>(type->LLVMType(module)),
                              tuple.component_types, names);
        builder.CreateRetVoid();
        return;
    }
    case TypeCode::Structure:
    {
        // A forward reference to a structure knows no components; its destructor is that of the
        // structure it names, which the build receives under the same name.
        if (const StructureType* structure = dynamic_cast<const StructureType*>(type.getPointer()))
        {
            // component_names must be as long as component_types, since emitComponentReleases
            // indexes both with the same i.
            std::vector<std::string> names;
            for (const std::string& component : structure->component_names)
                names.push_back(structure->name + "." + component + " ptr");
            emitComponentReleases(module, builder, value,
                                  llvm::cast<llvm::StructType>(type->LLVMType(module)),
                                  structure->component_types, names);
        }
        builder.CreateRetVoid();
        return;
    }
    case TypeCode::Function:
    {
        // The function type doesn't tell which variables a closure captured, so two closures of
        // one type may need different releases. Each therefore carries its destructor in field 3,
        // which is called on the address of field 4, where the captured values start. The pointer
        // is called without a test, so whoever builds a closure must store a callable function
        // there.
        llvm::StructType* layout = static_cast<const Function&>(*type).heapStructType(module);
        llvm::Value* destructor_ptr_ptr =
            builder.CreateStructGEP(layout, value, 3, "destructor_ptr_ptr");
        llvm::Value* destructor_ptr =
            builder.CreateLoad(layout->getElementType(3), destructor_ptr_ptr, "destructor_ptr");
        llvm::Value* captured = builder.CreateStructGEP(layout, value, 4, "cap_var_struct_ptr");
        llvm::FunctionType* destructor_type = llvm::FunctionType::get(
            llvm::Type::getVoidTy(context), {LLVMUtils::getBaseCapturedVarStructPtrType(module)},
            /*isVarArg=*/false);
        builder.CreateCall(destructor_type, destructor_ptr, {captured});
        builder.CreateRetVoid();
        return;
    }
    default:
    {
        // Created outside the function and inserted only once the loop blocks exist, so that
        // "merge" comes after "loop" and "afterloop" in the IR.
        llvm::BasicBlock* merge = llvm::BasicBlock::Create(context, "merge");
        if (type->type_code == TypeCode::VArray)
        {
            const VArrayType& varray = static_cast<const VArrayType&>(*type);
            // Elements without a destructor need no loop, so such a varray gets the same body as a
            // string: "entry" branches straight to "merge".
            if (varray.elem_type->hasDestructor())
                emitVArrayElementReleases(module, builder, func, varray, value);
        }
        // The builder stands in "entry" here or, after an element loop, in "afterloop"; either way
        // that block still lacks its terminator.
        builder.CreateBr(merge);
        merge->insertInto(func);
        builder.SetInsertPoint(merge);
        builder.CreateRetVoid();
        return;
    }
    }
}

void emitReleaseFunctionBodies(llvm::Module& module, const llvm::DataLayout& data_layout,
                               const RuntimeFunctionSet& common_functions, const TypeSet& types)
{
    for (const TypeRef& type : types)
        if (type->hasDestructor())
        {
            // A type that is not heap-allocated, such as a tuple holding a string, gets nothing
            // from this call and only a destructor from the next.
            emitDecrementorForType(module, data_layout, common_functions, type);
            emitDestructorForType(module, data_layout, common_functions, type);
        }
}

void emitFreeCall(llvm::Module& module, llvm::IRBuilderBase& builder,
                  const RuntimeFunctionSet& common_functions, const TypeRef& type,
                  llvm::Value* value)
{
    // These start unset: each case that reaches the code after the switch assigns all three, and
    // the default returns before they are read. A new case must do the same.
    FunctionDefinition* free_def;
    const char* free_name;
    TypeRef cast_type;
    switch (type->type_code)
    {
    case TypeCode::String:
        free_def = common_functions.free_string_def;
        free_name = "freeString";
        cast_type = type;
        break;
    case TypeCode::Function:
        free_def = common_functions.free_closure_def;
        free_name = "freeClosure";
        cast_type = makeBaseClosureType();
        break;
    case TypeCode::VArray:
        free_def = common_functions.free_varray_def;
        free_name = "freeVArray";
        cast_type = new VArrayType(new Int(32, true));
        break;
    default:
        return;
    }
    if (free_def == nullptr)
        throw BaseException(std::string("Internal error: the function ") + free_name +
                            " is not defined.");
    llvm::Function* free_func = free_def->getOrInsertFunction(module, false);
    // A free function takes one fixed type, so a varray of strings is passed as a varray of int.
    // In a decrementor this loses nothing, as the elements were already released under their real
    // type.
    llvm::Value* object = builder.CreatePointerCast(value, cast_type->LLVMType(module));
    builder.CreateCall(free_func->getFunctionType(), free_func, {object});
}

} // namespace RefCounting
} // namespace Sorrel
