/*
 * Makes an LLJIT for the host, gives it the caller's symbols and the module, and later hands out
 * addresses by function name. Results of LLVM calls that can fail go through the two orThrow
 * overloads, which turn a failure into an exception that names the step. ORC compiles a module
 * when one of its symbols is first looked up, so an unresolved symbol shows up in address(), not
 * in the constructor.
 */
#include "tests/sorrel/JITOracle.h"

#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/TargetSelect.h>

#include <stdexcept>

namespace
{

template <class T> T orThrow(llvm::Expected<T> value, const std::string& what)
{
    // The test also marks the Expected as checked, which LLVM demands before it is destroyed, even
    // on success.
    if (!value)
        throw std::runtime_error(what + ": " + llvm::toString(value.takeError()));
    return std::move(*value);
}

void orThrow(llvm::Error error, const std::string& what)
{
    if (error)
        throw std::runtime_error(what + ": " + llvm::toString(std::move(error)));
}

} // namespace

JITOracle::JITOracle(std::unique_ptr<llvm::LLVMContext> context,
                     std::unique_ptr<llvm::Module> module,
                     const std::map<std::string, void*>& symbols)
{
    llvm::InitializeNativeTarget();
    llvm::InitializeNativeTargetAsmPrinter();
    llvm::orc::JITTargetMachineBuilder machine =
        orThrow(llvm::orc::JITTargetMachineBuilder::detectHost(), "host target");
    machine.getOptions().AllowFPOpFusion = llvm::FPOpFusion::Strict;
    machine.setCodeGenOptLevel(llvm::CodeGenOpt::None);
    jit = orThrow(llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(std::move(machine)).create(),
                  "LLJIT");

    llvm::orc::JITDylib& dylib = jit->getMainJITDylib();
    // Names are mangled as the data layout asks, so callers pass plain ones. Definitions in the
    // dylib are found before the generator below is asked, which gives them precedence over the
    // process's symbols.
    llvm::orc::SymbolMap given;
    for (const auto& s : symbols)
        given[jit->mangleAndIntern(s.first)] = llvm::JITEvaluatedSymbol(
            llvm::pointerToJITTargetAddress(s.second), llvm::JITSymbolFlags::Exported);
    if (!given.empty())
        orThrow(dylib.define(llvm::orc::absoluteSymbols(std::move(given))), "symbols");
    dylib.addGenerator(orThrow(llvm::orc::DynamicLibrarySearchGenerator::GetForCurrentProcess(
                                   jit->getDataLayout().getGlobalPrefix()),
                               "process symbols"));

    // LLJIT refuses a module whose data layout differs from its own.
    module->setDataLayout(jit->getDataLayout());
    orThrow(jit->addIRModule(llvm::orc::ThreadSafeModule(
                std::move(module), llvm::orc::ThreadSafeContext(std::move(context)))),
            "module");
}

// Defined here because unique_ptr needs the complete LLJIT, which the header only declares.
JITOracle::~JITOracle() = default;

void* JITOracle::address(const std::string& name)
{
    const llvm::orc::ExecutorAddr symbol = orThrow(jit->lookup(name), "lookup of " + name);
    return symbol.toPtr<void*>();
}
