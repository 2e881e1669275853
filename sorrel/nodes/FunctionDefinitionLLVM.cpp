/*
 * Turns a function definition into an LLVM function, into a closure record where it stands as a
 * value, and into OpenCL C text. A declaration is found or made by mangled name, and its body is
 * filled in by a separate step, so callers and closures can refer to a function whose body is not
 * built yet. The LLVM parts share one argument order: a result pointer first if the result is not
 * passed by value, then the declared parameters, then the captured-variable struct in the closure
 * variant. The list of captured variables fixes the layout of that struct both where a closure is
 * filled and where it is read. The OpenCL C path is independent of the LLVM one and needs only a
 * body and known types.
 */
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/HeapPlacement.h"
#include "sorrel/nodes/LetASTNode.h"
#include "sorrel/nodes/NodeText.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/NamedMetadata.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/types/StructureType.h"

#include "foundation/StringUtils.h"

#include <llvm/IR/Attributes.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

namespace Sorrel
{

namespace
{

// A return type not yet known counts as by value, so the index helpers below answer without
// throwing and add no shift for a result pointer.
bool returnsByValue(const FunctionDefinition& def)
{
    const TypeRef r = def.returnType();
    return r.isNull() || r->passByValue();
}

} // namespace

// Gives the declaration for either variant and creates it on first use. Calling it again returns
// the same function with its body untouched and its attributes set anew. The return type must be
// known, since it decides whether a result pointer comes first.
llvm::Function* FunctionDefinition::getOrInsertFunction(llvm::Module& module,
                                                        bool use_cap_var_struct_ptr)
{
    const TypeRef return_type = returnType();
    if (return_type.isNull())
        throw BaseException("Interal error: return type was NULL.");

    llvm::FunctionType* function_type = LLVMUtils::llvmFunctionType(
        signature.param_types, use_cap_var_struct_ptr, return_type, module);
    // The closure variant has one more parameter and so another LLVM type. The suffix lets both
    // variants of one definition live in the same module.
    const std::string name =
        signature.mangledName() + (use_cap_var_struct_ptr ? "_with_cap_var_struct_arg" : "");

    // A name held with another type (two signatures of one mangled name, or a global of that
    // name) would give a function of the wrong type to every caller.
    llvm::GlobalValue* existing = module.getNamedValue(name);
    llvm::Function* func = llvm::dyn_cast_or_null<llvm::Function>(existing);
    // LLVM keeps one object per distinct function type in a context, so comparing the pointers
    // compares the types.
    if (existing != nullptr && (func == nullptr || func->getFunctionType() != function_type))
        throw BaseException("Internal error while building function '" + signature.toString() +
                            "', result was not a function.");
    // The name is free at this point, so LLVM keeps it exactly as given instead of appending a
    // number to make it unique.
    if (func == nullptr)
        func =
            llvm::Function::Create(function_type, llvm::GlobalValue::ExternalLinkage, name, module);

    llvm::LLVMContext& context = module.getContext();
    // Clearing first makes repeated calls end with the same attributes, whatever an earlier call
    // or declaration left there.
    func->setAttributes(llvm::AttributeList());
    // This promises LLVM that no exception leaves the function, so callers need no unwinding path
    // around it.
    func->addFnAttr(llvm::Attribute::NoUnwind);
    // On a return value this says that the pointer aliases nothing else the caller can see, which
    // holds only for memory newly allocated by the call.
    if (external_func.nonNull() && external_func->returns_new_allocation)
        func->addRetAttr(llvm::Attribute::NoAlias);

    const bool hidden_result = !return_type->passByValue();
    const int32_t num_params = static_cast<int32_t>(parameters.size());
    // Here j is the index of the declared parameter, shifted down by one if a result pointer comes
    // first. With a hidden result, two parameters and the closure variant, i = 0 to 3 gives j =
    // -1, 0, 1, 2: the result, the two parameters, then the captured-variable struct.
    for (unsigned i = 0; i < func->arg_size(); ++i)
    {
        llvm::Argument* arg = func->getArg(i);
        const int32_t j = static_cast<int32_t>(i) - (hidden_result ? 1 : 0);
        if (j < 0)
        {
            arg->setName("ret");
            // The attribute carries the type of the result itself, not of the pointer, so that
            // type must have an LLVM form by now.
            func->addParamAttr(i, llvm::Attribute::getWithStructRetType(
                                      context, LLVMUtils::requireLLVMType(*return_type, module)));
            // The caller has to give result space that does not overlap anything the function
            // reads through its other arguments, since LLVM may reorder reads and writes on this
            // promise.
            func->addParamAttr(i, llvm::Attribute::NoAlias);
        }
        else if (j < num_params)
        {
            arg->setName(parameters[j].name);
            if (!parameters[j].type->passByValue())
            {
                // Arguments passed by pointer are the caller's memory. Code emitted for the body
                // must not write through them, or the optimiser may drop or reorder the effect.
                func->addParamAttr(i, llvm::Attribute::ReadOnly);
                func->addParamAttr(i, llvm::Attribute::NoAlias);
            }
        }
        else
        {
            arg->setName("hidden");
            // Only the struct itself is covered by this promise. Objects reached through pointers
            // loaded from it, such as counted values, may still be changed.
            func->addParamAttr(i, llvm::Attribute::ReadOnly);
            func->addParamAttr(i, llvm::Attribute::NoAlias);
        }
    }
    return func;
}

// Fills in the body of one variant, from a built-in implementation if there is one, else from the
// body expression. The return type needs no null test here because getOrInsertFunction has already
// thrown in that case.
llvm::Function* FunctionDefinition::buildFunctionIR(llvm::Module& module,
                                                    const FunctionBuildContext& context,
                                                    bool use_cap_var_struct_ptr)
{
    llvm::Function* func = getOrInsertFunction(module, use_cap_var_struct_ptr);
    // A function that has blocks was built before. Emitting again would add a second body to it,
    // so it is returned as it is.
    if (!func->empty())
        return func;
    llvm::LLVMContext& llvm_context = module.getContext();
    llvm::IRBuilder<> builder(llvm::BasicBlock::Create(llvm_context, "entry", func));

    EmitLLVMCodeParams params;
    // This and currently_building_func must describe the same function: nested closures take
    // argument numbers from the definition and the arguments themselves from the LLVM function.
    params.currently_building_func_def = this;
    params.cpu_info = context.cpu_info;
    params.ir_builder = &builder;
    params.module = &module;
    params.currently_building_func = func;
    params.context = &llvm_context;
    params.target_data = context.target_data;
    params.common_functions = context.common_functions;
    params.destructor_types = context.destructor_types;
    params.emit_trace_code = context.emit_trace_code;
    params.num_heap_allocation_calls = context.num_heap_allocation_calls;
    params.num_closures_emitted = context.num_closures_emitted;

    const TypeRef return_type = returnType();
    if (builtin_impl.nonNull())
    {
        // The built-in finds the function's arguments through params. For a result that is not by
        // value the returned v is not used, so the caller sees only what was written through
        // argument 0.
        llvm::Value* v = builtin_impl->emitLLVMCode(params);
        if (return_type->passByValue())
            builder.CreateRet(v);
        else
            builder.CreateRetVoid();
    }
    else if (body.isNull())
        throw BaseException("Internal error: function '" + signature.toString() +
                            "' has no body to build.");
    else if (return_type->passByValue())
    {
        llvm::Value* v = body->emitLLVMCode(params, nullptr);
        // LLVM accepts a return without a value only in a function of void result, so a null value
        // must come only from a body of such a type.
        if (v == nullptr)
            builder.CreateRetVoid();
        else
            builder.CreateRet(v);
    }
    else
    {
        llvm::Value* ret = func->getArg(0);
        // The result space is an offer: the body may build its value there and return the same
        // pointer, or answer with another one. Only the second case needs the copy below, and
        // copying when they are equal would be wasted work.
        llvm::Value* v = body->emitLLVMCode(params, ret);
        if (v != ret)
        {
            const TypeRef body_type = body->type();
            if (body_type.isNull())
                throw BaseException("Internal error: body type was null.");
            LLVMUtils::emitCopyOfValue(body_type, ret, v, params);
        }
        builder.CreateRetVoid();
    }
    // Set after either variant is built, so it names the one built last.
    llvm_function = func;
    return func;
}

// Reads captured value i from the struct passed to the function being built. It must be called on
// the definition that function belongs to, because the argument position and the field types come
// from this object while the argument comes from params.
llvm::Value* FunctionDefinition::emitCapturedVariableLoad(EmitLLVMCodeParams& params, int32_t i,
                                                          const char* cast_name)
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    const RefPtr<StructureType> cap_type = capturedVarStructType();
    if (i < 0 || i >= static_cast<int32_t>(cap_type->component_types.size()))
        throw BaseException("Internal error: captured variable " +
                            StringUtils::toString(int64_t(i)) + " is out of range.");
    llvm::Type* cap_llvm = cap_type->LLVMType(*params.module);
    llvm::Value* env = builder.CreatePointerCast(
        params.currently_building_func->getArg(static_cast<unsigned>(capturedVarStructArgIndex())),
        LLVMUtils::pointerType(cap_llvm), cast_name);
    // The first index, 0, stays at the struct the pointer refers to, and the second selects field
    // i within it.
    return builder.CreateLoad(
        LLVMUtils::requireLLVMType(*cap_type->component_types[i], *params.module),
        builder.CreateConstInBoundsGEP2_32(cap_llvm, env, 0, static_cast<unsigned>(i)));
}

// Maps a declared parameter to its LLVM argument. Parameter 1 is argument 1 when the result is by
// value and argument 2 when a result pointer comes first.
int32_t FunctionDefinition::llvmArgIndex(int32_t i) const
{
    return i + (returnsByValue(*this) ? 0 : 1);
}

// The struct follows the declared parameters: with two of them it is argument 2, or 3 behind a
// result pointer. The index is valid only in the closure variant.
int32_t FunctionDefinition::capturedVarStructArgIndex() const
{
    return static_cast<int32_t>(parameters.size()) + (returnsByValue(*this) ? 0 : 1);
}

// Builds the type anew from captured_variables at each call. Field i belongs to captured variable
// i, so changing the order or content of that list between filling a closure and building its body
// would make the two disagree on the layout.
RefPtr<StructureType> FunctionDefinition::capturedVarStructType() const
{
    std::vector<TypeRef> types;
    std::vector<std::string> names;
    for (size_t i = 0; i < captured_variables.size(); ++i)
    {
        const TypeRef t = capturedVariableType(captured_variables[i]);
        if (t.isNull())
            throw BaseException("Error: field type for captured var is null.");
        types.push_back(t);
        names.push_back("captured_var_" + StringUtils::toString(static_cast<uint64_t>(i)));
    }
    return new StructureType(signature.mangledName() + "_captured_var_struct", types, names);
}

// The closure of the definition where it stands as a value: a record of count, flags, the closure
// variant, the destructor of the captured values and the captured values themselves; on the
// heap through "allocateClosure" when it may escape the function being built, else in its frame.
llvm::Value* FunctionDefinition::emitLLVMCode(EmitLLVMCodeParams& params,
                                              llvm::Value* /*ret_space*/)
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Module& module = *params.module;
    llvm::LLVMContext& context = *params.context;
    llvm::Type* i64 = llvm::Type::getInt64Ty(context);
    if (params.num_closures_emitted != nullptr)
        ++*params.num_closures_emitted;

    const TypeRef function_type = type();
    if (function_type.isNull())
        throw BaseException("Interal error: return type was NULL.");
    llvm::Type* generic_closure = function_type->LLVMType(module);
    // The flag true selects the variant with the struct argument, matching the function stored in
    // field 2 below.
    llvm::FunctionType* variant_type =
        LLVMUtils::llvmFunctionType(signature.param_types, true, returnType(), module);
    // Destructors take the base struct pointer whatever was captured, so one field type serves
    // every closure. Each destructor casts back to its own struct.
    llvm::FunctionType* destructor_type =
        llvm::FunctionType::get(llvm::Type::getVoidTy(context),
                                {LLVMUtils::getBaseCapturedVarStructPtrType(module)}, false);
    const RefPtr<StructureType> cap_type = capturedVarStructType();
    llvm::Type* cap_llvm = cap_type->LLVMType(module);
    const std::string mangled = signature.mangledName();
    // The field numbers used below depend on this order: 0 count, 1 flags, 2 function, 3
    // destructor, 4 captured values.
    llvm::StructType* closure_type =
        LLVMUtils::getOrCreateNamedStructType(context, mangled + "_closure",
                                              {i64, i64, LLVMUtils::pointerType(variant_type),
                                               LLVMUtils::pointerType(destructor_type), cap_llvm});

    llvm::Value* record;
    uint64_t flags;
    if (mustAllocateOnHeap(params, function_type))
    {
        if (params.common_functions == nullptr ||
            params.common_functions->allocate_closure_def == nullptr)
            throw BaseException("Internal error: the function allocateClosure is not defined.");
        if (params.num_heap_allocation_calls != nullptr)
            ++*params.num_heap_allocation_calls;
        llvm::Function* allocate =
            params.common_functions->allocate_closure_def->getOrInsertFunction(module, false);
        // The size includes alignment padding. With 64-bit pointers and one captured 64-bit
        // integer it is four fields of 8 bytes plus 8, so 40. It comes from target_data, which
        // must be set before a heap closure is emitted.
        const uint64_t size = params.target_data->getTypeAllocSize(closure_type).getFixedSize();
        llvm::CallInst* call =
            builder.CreateCall(allocate, {llvm::ConstantInt::get(i64, size)}, "base_closure_ptr");
        addNamedMetadata(params, call, "alloc closure for " + mangled);
        record = builder.CreatePointerCast(call, LLVMUtils::pointerType(closure_type),
                                           "closure_pointer");
        // The flag is 1 here and 0 for a record in the frame, so the record itself tells where it
        // lives.
        flags = 1;
    }
    else
    {
        // The space is reserved in the entry block through a second builder, which leaves the main
        // one at its place. Reserved at the current point, a closure made in a loop would take
        // more stack on each round.
        llvm::BasicBlock& entry = params.currently_building_func->getEntryBlock();
        llvm::IRBuilder<> entry_builder(&entry, entry.getFirstInsertionPt());
        record = entry_builder.CreateAlloca(closure_type, llvm::ConstantInt::get(i64, 1),
                                            function_type->toString() + " closure stack space");
        flags = 0;
    }

    auto store =
        [&](llvm::Value* value, unsigned field, const char* name, const std::string& comment)
    {
        llvm::Value* ptr = builder.CreateConstInBoundsGEP2_32(closure_type, record, 0, field, name);
        addNamedMetadata(params, builder.CreateStore(value, ptr), comment);
    };
    // The single reference belongs to whoever receives the new closure value.
    store(llvm::ConstantInt::get(i64, 1), 0, "closure_ref_count_ptr", "Set initial ref count to 1");
    store(llvm::ConstantInt::get(i64, flags), 1, "closure_flags_ptr",
          "set initial flags to " + StringUtils::toString(flags));
    // This only declares the closure variant. Its body has to be built by a call of
    // buildFunctionIR with the same flag, or the module keeps an undefined symbol.
    store(getOrInsertFunction(module, true), 2, "function_field_ptr",
          "Store function pointer in closure");

    llvm::Value* captured =
        builder.CreateConstInBoundsGEP2_32(closure_type, record, 0, 4, "captured_var_struct_ptr");
    // This is the enclosing function, not the one being turned into a closure. Captured arguments
    // and captured values are numbered in terms of the enclosing function.
    FunctionDefinition& current = *params.currently_building_func_def;
    for (size_t i = 0; i < captured_variables.size(); ++i)
    {
        const CapturedVariable& c = captured_variables[i];
        const TypeRef t = cap_type->component_types[i];
        llvm::Value* v = nullptr;
        switch (c.vartype)
        {
        case CapturedVariable::Let:
        {
            // The let must have been emitted before the closure that captures it, because its
            // value is taken from the table and not computed here.
            v = params.let_values[c.bound_let_node];
            if (v == nullptr)
                throw BaseException("Internal error: a captured let was not emitted.");
            // A let with several variables holds one tuple, and let_var_index picks the element.
            // An element passed by value is loaded, any other is handed on by its address.
            if (c.bound_let_node->vars.size() > 1)
            {
                llvm::Value* elem = builder.CreateConstInBoundsGEP2_32(
                    LLVMUtils::requireLLVMType(*c.bound_let_node->type(), module), v, 0,
                    static_cast<unsigned>(c.let_var_index), "tuple_elem_ptr");
                v = t->passByValue()
                        ? builder.CreateLoad(LLVMUtils::requireLLVMType(*t, module), elem)
                        : elem;
            }
            break;
        }
        case CapturedVariable::Arg:
            v = params.currently_building_func->getArg(
                static_cast<unsigned>(current.llvmArgIndex(c.arg_index)));
            break;
        case CapturedVariable::Captured:
            // The enclosing function is itself a closure here, so the value is taken from its own
            // struct. Values from further out thus pass down one level at a time.
            v = current.emitCapturedVariableLoad(params, c.free_index,
                                                 "actual_cap_var_struct_type");
            break;
        default:
            throw BaseException("internal error 136");
        }
        const std::string index = StringUtils::toString(uint64_t(i));
        llvm::Value* field =
            builder.CreateConstInBoundsGEP2_32(cap_llvm, captured, 0, static_cast<unsigned>(i),
                                               "captured_var_" + index + "_field_ptr");
        if (t->passByValue())
            addNamedMetadata(params, builder.CreateStore(v, field),
                             "Store captured var " + index + " in closure");
        else
            LLVMUtils::emitCopyOfValue(t, field, v, params);
        // The record needs a reference of its own, since the variable's owner may release the
        // value while the closure lives on. The destructor below gives it back.
        t->emitIncrRefCount(params, v, "Capture var ref count increment");
    }

    // The destructor releases what the captured values hold; its name carries the definition's
    // identity, since copies of one definition share the mangled name.
    const std::string destructor_name =
        mangled + NodeText::addressText(this) + "_captured_var_struct_destructor";
    // Emitting the same definition again in this module, for instance in both variants of the
    // enclosing function, finds the destructor already there and shares it.
    llvm::Function* destructor = module.getFunction(destructor_name);
    if (destructor == nullptr)
    {
        destructor = llvm::Function::Create(destructor_type, llvm::GlobalValue::ExternalLinkage,
                                            destructor_name, module);
        llvm::IRBuilder<> destructor_builder(
            llvm::BasicBlock::Create(context, "entry", destructor));
        // Working on a copy redirects emission into the destructor, while the caller's params
        // still point into the function being built.
        EmitLLVMCodeParams destructor_params = params;
        destructor_params.ir_builder = &destructor_builder;
        destructor_params.currently_building_func = destructor;
        llvm::Value* actual = destructor_builder.CreatePointerCast(
            destructor->getArg(0), LLVMUtils::pointerType(cap_llvm), "actual_captured_var_struct");
        cap_type->emitDestructorCall(destructor_params, actual,
                                     "captured var struct destructor call");
        destructor_builder.CreateRetVoid();
    }
    store(destructor, 3, "destructor ptr", "Store destructor in closure");

    // Closures of one function type then have the same LLVM type, whatever they captured.
    return builder.CreatePointerCast(record, generic_closure, "base_closure_ptr");
}

// The function as OpenCL C: its prototype goes to the file scope first, so that the functions
// may come in any order, then the definition.
std::string FunctionDefinition::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    // A generic definition is never checked nor built, only its instances are: its types may
    // name parameters that are no type.
    if (isGenericFunction())
        throw BaseException("Internal error: the generic function '" + signature.toString() +
                            "' has no OpenCL C form; its instances have.");
    const TypeRef return_type = returnType();
    if (return_type.isNull())
        throw BaseException("Interal error: return type was NULL.");
    std::string header = return_type->OpenCLCType() + " " +
                         makeModifiedName(params.names_to_rename, signature.mangledName()) + "(";
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const Type& t = *parameters[i].type;
        const std::string name = makeModifiedName(params.names_to_rename, parameters[i].name);
        if (i > 0)
            header += ", ";
        // Such a parameter becomes a constant pointer to constant data in the type's address
        // space, so its name in the body stands for an address. Other parameters are passed as
        // constant values.
        if (t.OpenCLPassByPointer())
            header += "const " + t.address_space + " " + t.OpenCLCType() + "* const " + name;
        else
            header += "const " + t.OpenCLCType() + " " + name;
    }
    header += ")";
    // This is done before the body is written, so the prototype stands in the file scope even if a
    // function named in the body adds its own code there.
    params.file_scope_code += header + ";\n";
    if (body.isNull())
        throw BaseException("Internal error: function '" + signature.toString() +
                            "' has no body to write as OpenCL C.");

    std::string text = header + "\n{\n";
    // The new block collects statements the body needs ahead of its value, while the value comes
    // back as an expression. The block is therefore written out before the return line.
    params.blocks.push_back("");
    const std::string value = body->emitOpenCLC(params);
    // The depth is read before the block is popped, so a function written at the outermost level
    // gets 1.
    StringUtils::appendTabbed(text, params.blocks.back(), static_cast<int>(params.blocks.size()));
    params.blocks.pop_back();
    // A body that is just such a parameter yields the pointer's name, but the function returns the
    // value. For a parameter s the line becomes "return *s;".
    const bool by_pointer_param =
        body->node_type == NodeType::Variable &&
        static_cast<const Variable&>(*body).binding_type == Variable::bound_to_arg &&
        body->type()->OpenCLPassByPointer();
    text += (by_pointer_param ? "\treturn *" : "\treturn ") + value + ";\n}\n";
    return text;
}

} // namespace Sorrel
