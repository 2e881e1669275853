/*
 * Checks how a free text becomes metadata on an LLVM instruction: a kind name is derived from the
 * text, and the unchanged text is stored in a node under that kind. The name derivation is tested
 * alone first. The instruction test then attaches texts to three instructions of one function,
 * reads them back through the helper, and finally has the module verified and run through opt, in
 * both pointer modes.
 */
#include "sorrel/types/NamedMetadata.h"

#include "tests/sorrel/LLVMTestSupport.h"

#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>

#include <gtest/gtest.h>

using namespace Sorrel;
using LLVMTestSupport::FunctionUnderConstruction;
using LLVMTestSupport::PointerMode;
using LLVMTestSupport::TestModule;

namespace
{

// The kinds and texts attached to an instruction, other than debug locations.
std::vector<std::pair<std::string, std::string>> comments(const llvm::Instruction& inst)
{
    // LLVM fills this list so that a kind's numeric ID is its index, which is what lets the loop
    // below look up names[kind]. The casts there require a node whose first operand is a string.
    llvm::SmallVector<llvm::StringRef, 16> names;
    inst.getContext().getMDKindNames(names);
    llvm::SmallVector<std::pair<unsigned, llvm::MDNode*>, 4> attached;
    inst.getAllMetadataOtherThanDebugLoc(attached);
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& [kind, node] : attached)
        result.emplace_back(names[kind].str(),
                            llvm::cast<llvm::MDString>(node->getOperand(0))->getString().str());
    return result;
}

TEST(NamedMetadata, KindNames)
{
    // Bytes other than letters and digits become underscores, then a first character that is a
    // digit or underscore is replaced by "z", not prefixed: "_private" gives "zprivate". In the
    // accented case the two bytes of the letter, the space and the exclamation mark give four
    // underscores.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Let block for let var x decrement/destructor",
         "Let_block_for_let_var_x_decrement_destructor"},
        {"3 elements", "z_elements"},
        {"_private", "zprivate"},
        {"string literal set intial length to 12", "string_literal_set_intial_length_to_12"},
        {"x", "x"},
        {"9", "z"},
        {"caf\xc3\xa9 !", "caf____"},
        {"", ""},
    };
    for (const auto& [text, kind] : cases)
        EXPECT_EQ(metadataKindName(text), kind) << text;
}

class NamedMetadataOnInstructions : public ::testing::TestWithParam<PointerMode>
{
};

TEST_P(NamedMetadataOnInstructions, AttachesTheTextUnderItsKind)
{
    TestModule m(GetParam());
    FunctionUnderConstruction f(
        m, "f", llvm::FunctionType::get(llvm::Type::getVoidTy(*m.context), {}, false));
    llvm::Instruction* a = f.builder.CreateAlloca(f.builder.getInt64Ty());
    llvm::Instruction* b = f.builder.CreateStore(f.builder.getInt64(1), a);
    llvm::Instruction* c = f.builder.CreateStore(f.builder.getInt64(2), a);
    f.finish();

    const std::string let_text =
        "Let block for let var " + std::string("x") + " decrement/destructor";
    addNamedMetadata(f.params, a, let_text);
    EXPECT_EQ(comments(*a), (std::vector<std::pair<std::string, std::string>>{
                                {"Let_block_for_let_var_x_decrement_destructor", let_text}}));

    // A leading digit gives the kind a "z"; the text keeps the digit.
    addNamedMetadata(f.params, b, "24 bytes of header");
    EXPECT_EQ(comments(*b), (std::vector<std::pair<std::string, std::string>>{
                                {"z4_bytes_of_header", "24 bytes of header"}}));

    // Texts that share a kind: the later replaces the earlier on the same instruction; texts of
    // other kinds stay.
    addNamedMetadata(f.params, c, "set refcount");
    // The dash and the space both become an underscore, so this text and the next one share the
    // kind set_flags and only the later survives. LLVM lists attachments by kind ID, and
    // set_refcount was registered first, so it comes first in the expected list.
    addNamedMetadata(f.params, c, "set-flags");
    addNamedMetadata(f.params, c, "set flags");
    EXPECT_EQ(comments(*c), (std::vector<std::pair<std::string, std::string>>{
                                {"set_refcount", "set refcount"}, {"set_flags", "set flags"}}));

    // An empty text attaches nothing.
    addNamedMetadata(f.params, a, "");
    // The one entry is the let text attached at the start; the empty text neither adds to it nor
    // removes it.
    EXPECT_EQ(comments(*a).size(), 1u);

    // The verifier checks the module in memory, and opt then has to accept it as well; what opt
    // reports is printed only if that fails.
    EXPECT_EQ(LLVMTestSupport::verifierErrors(*m.module), "");
    std::string output;
    EXPECT_TRUE(LLVMTestSupport::optAccepts(*m.module, output)) << output;
}

INSTANTIATE_TEST_SUITE_P(PointerModes, NamedMetadataOnInstructions,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

} // namespace
