#include "sorrel/base/BaseException.h"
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

bool returnsByValue(const FunctionDefinition& def)
{
    const TypeRef r = def.returnType();
    return r.isNull() || r->passByValue();
}

} // namespace

llvm::Function* FunctionDefinition::getOrInsertFunction(llvm::Module& module,
                                                        bool use_cap_var_struct_ptr)
{
    const TypeRef return_type = returnType();
    if (return_type.isNull())
        throw BaseException("Interal error: return type was NULL.");

    llvm::FunctionType* function_type = LLVMUtils::llvmFunctionType(
        signature.param_types, use_cap_var_struct_ptr, return_type, module);
    const std::string name =
        signature.mangledName() + (use_cap_var_struct_ptr ? "_with_cap_var_struct_arg" : "");

    // A name held with another type (two signatures of one mangled name, or a global of that
    // name) would give a function of the wrong type to every caller.
    llvm::GlobalValue* existing = module.getNamedValue(name);
    llvm::Function* func = llvm::dyn_cast_or_null<llvm::Function>(existing);
    if (existing != nullptr && (func == nullptr || func->getFunctionType() != function_type))
        throw BaseException("Internal error while building function '" + signature.toString() +
                            "', result was not a function.");
    if (func == nullptr)
        func =
            llvm::Function::Create(function_type, llvm::GlobalValue::ExternalLinkage, name, module);

    llvm::LLVMContext& context = module.getContext();
    func->setAttributes(llvm::AttributeList());
    func->addFnAttr(llvm::Attribute::NoUnwind);
    if (external_func.nonNull() && external_func->returns_new_allocation)
        func->addRetAttr(llvm::Attribute::NoAlias);

    const bool hidden_result = !return_type->passByValue();
    const int32_t num_params = static_cast<int32_t>(parameters.size());
    for (unsigned i = 0; i < func->arg_size(); ++i)
    {
        llvm::Argument* arg = func->getArg(i);
        const int32_t j = static_cast<int32_t>(i) - (hidden_result ? 1 : 0);
        if (j < 0)
        {
            arg->setName("ret");
            func->addParamAttr(i, llvm::Attribute::getWithStructRetType(
                                      context, LLVMUtils::requireLLVMType(*return_type, module)));
            func->addParamAttr(i, llvm::Attribute::NoAlias);
        }
        else if (j < num_params)
        {
            arg->setName(parameters[j].name);
            if (!parameters[j].type->passByValue())
            {
                func->addParamAttr(i, llvm::Attribute::ReadOnly);
                func->addParamAttr(i, llvm::Attribute::NoAlias);
            }
        }
        else
        {
            arg->setName("hidden");
            func->addParamAttr(i, llvm::Attribute::ReadOnly);
            func->addParamAttr(i, llvm::Attribute::NoAlias);
        }
    }
    return func;
}

llvm::Function* FunctionDefinition::buildFunctionIR(llvm::Module& module,
                                                    const FunctionBuildContext& context,
                                                    bool use_cap_var_struct_ptr)
{
    llvm::Function* func = getOrInsertFunction(module, use_cap_var_struct_ptr);
    if (!func->empty())
        return func;
    llvm::LLVMContext& llvm_context = module.getContext();
    llvm::IRBuilder<> builder(llvm::BasicBlock::Create(llvm_context, "entry", func));

    EmitLLVMCodeParams params;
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
        if (v == nullptr)
            builder.CreateRetVoid();
        else
            builder.CreateRet(v);
    }
    else
    {
        llvm::Value* ret = func->getArg(0);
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
    llvm_function = func;
    return func;
}

int32_t FunctionDefinition::llvmArgIndex(int32_t i) const
{
    return i + (returnsByValue(*this) ? 0 : 1);
}

int32_t FunctionDefinition::capturedVarStructArgIndex() const
{
    return static_cast<int32_t>(parameters.size()) + (returnsByValue(*this) ? 0 : 1);
}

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

} // namespace Sorrel
