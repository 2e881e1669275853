#pragma once

#include "renderer/shaders/MaterialOpenCLTypes.h"

#include "sorrel/ast/ASTNodeVisitor.h"
#include "sorrel/types/Type.h"

#include <map>
#include <set>
#include <string>
#include <vector>

// The rewrites of shader text bound for the GPU. On the GPU a shader function does not take the
// CPU's opaque "env": it takes the five trailing arguments of the generated material code, in
// this order: "_fullhitinfo" (FullHitInfo), "_basic_mat_data" (BasicMaterialData),
// "_basic_mat_data_index" (int), "_invec" and "_outvec" (vec4); the data block is in global
// memory ("__global BasicMaterialData"), where the kernels keep it. Each rewrite parses the text,
// changes the tree with its visitor and prints it back: structure definitions first, then every
// function with a body and every named constant, each followed by an empty line.

// The visitors hold the trailing arguments' types of the caller's MaterialOpenCLTypes by counted
// references (plain counts: one thread at a time, which each caller's own record ensures).

// One material parameter's shader made to fit the generated material code: every function of
// the text gets the suffix ("_" + suffix), its opaque env parameter is replaced by the five
// trailing parameters, and the calls of the text's functions and of the built-ins that read the
// hit pass them on.
class CombineShaderCodeASTNodeVisitor : public Sorrel::ASTNodeVisitor
{
public:
    CombineShaderCodeASTNodeVisitor(const MaterialOpenCLTypes& types, const std::string& suffix,
                                    const std::set<std::string>& function_names);
    void visit(Sorrel::ASTNode& node, Sorrel::TraversalPayload& payload) override;

    Sorrel::TypeRef vec4_type;
    Sorrel::TypeRef full_hit_info_type;
    Sorrel::TypeRef basic_mat_data_type;
    Sorrel::TypeRef int_type;
    std::string suffix;
    std::set<std::string> function_names;
};

// The standard library's signatures for the GPU: each opaque parameter becomes a FullHitInfo of
// the same name, and a function that had one gets the four other trailing parameters once.
class RewriteVSLStdLibASTNodeVisitor : public Sorrel::ASTNodeVisitor
{
public:
    explicit RewriteVSLStdLibASTNodeVisitor(const MaterialOpenCLTypes& types);
    void visit(Sorrel::ASTNode& node, Sorrel::TraversalPayload& payload) override;

    Sorrel::TypeRef vec4_type;
    Sorrel::TypeRef full_hit_info_type;
    Sorrel::TypeRef basic_mat_data_type;
    Sorrel::TypeRef int_type;
};

// Per-material names for a material's GPU code, whose identifiers are hashed names: a
// definition, call, variable or named constant whose name is the hashed name of a listed symbol
// becomes the hashed name of the symbol + "_" + suffix.
class RenamerASTNodeVisitor : public Sorrel::ASTNodeVisitor
{
public:
    void visit(Sorrel::ASTNode& node, Sorrel::TraversalPayload& payload) override;

    std::string suffix;
    // Hashed name of a symbol to the symbol's plain name.
    std::map<std::string, std::string> renames;
};

// The text transforms. Errors of the lexer and parser pass out unchanged (with the position in
// the buffer "source"); no partial text is returned.
std::string combineShaderCode(const MaterialOpenCLTypes& types, const std::string& source,
                              const std::string& suffix);
std::string rewriteVSLStdLibCalls(const MaterialOpenCLTypes& types, const std::string& source);
// The form renameShaderSymbols gives the symbol name with a suffix: the hashed name of name + "_" +
// suffix, the name under which the parameter emitters define a material's functions and the
// kernel wrappers call them. The materials' value lines name their constants so, to agree with
// the renamed code.
std::string renamedShaderSymbol(const std::string& name, const std::string& suffix);
std::string renameShaderSymbols(const std::string& source, const std::vector<std::string>& names,
                                const std::string& suffix);
