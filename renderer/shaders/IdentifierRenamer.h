#pragma once

#include "sorrel/ast/ASTNodeVisitor.h"
#include "sorrel/types/Type.h"
#include "foundation/Mutex.h"

#include <cstddef>
#include <set>
#include <string>
#include <unordered_map>

// The one naming scheme of generated GPU code: every identifier outside a fixed reserved list
// becomes its hashedName, so that code written apart (a material's generated functions, the
// kernels that call them, the standard library) agrees on names.
//
// Built once with the GPU scene record; rename may then be called from several threads. A
// hashed name keeps 32 bits of its hash, so two identifiers could merge silently: the renamer
// remembers every name it hashed and refuses a second name with the same hashed form.
class IdentifierRenamer
{
public:
    // enabled false: rename answers every name unchanged.
    explicit IdentifierRenamer(bool enabled);
    IdentifierRenamer(const IdentifierRenamer&) = delete;
    IdentifierRenamer& operator=(const IdentifierRenamer&) = delete;

    // The name to use: unchanged when renaming is off, for a reserved name, for "e" followed by
    // one or more decimal digits (element names) and for names beginning with "tuple"; else its
    // hashedName. Throws Vestra::Exception "Hashed name collision between 'a' and 'b'." when
    // another name hashed by this renamer had the same hashed form.
    std::string rename(const std::string& name) const;

    // Whether rename keeps the name whatever renaming is set to.
    bool keepsName(const std::string& name) const;

    // The names generated code never renames: the language's built-ins and operator functions,
    // the renderer's built-ins, the VSL and GPU environment's structure names and the tuple
    // field names. 75 of them.
    static const char* const reserved_names[];
    static const size_t num_reserved_names;

    const bool enabled;
    const std::set<std::string> reserved;

private:
    mutable Mutex mutex;
    // Every name hashed so far, by its hashed form.
    mutable std::unordered_map<std::string, std::string> names_by_hashed_form;
};

// Renames the identifiers of a Sorrel or VSL source text: each function definition's name and
// parameter names, the names of called functions (field accesses, which call the field's getter,
// among them), variables, let names, named constants and the structures the text defines with
// their field names, all by the renamer, so calls keep reaching their definitions.
//
// The text is parsed (buffer name "source") and printed back: first the definitions of the
// structures it defines, each followed by "\n", then each top-level item followed by "\n\n";
// definitions without a body (the structures' constructors and getters) are left out, and so are
// comments and layout. A lexing or parsing error passes out unchanged (Sorrel::BaseException
// with the position in "source"); nothing is returned then.
std::string renameShaderFunctions(const IdentifierRenamer& renamer, const std::string& source);

// The type with the name of every structure in it renamed (a reference by the new name where
// it changes), inside arrays, tuples, function types and the like too. Every structure name is
// renamed, also of structures a text only refers to: a name means one structure in every text
// that the renamer renames.
Sorrel::TypeRef renameStructureTypes(const IdentifierRenamer& renamer, const Sorrel::TypeRef& type);

// The visitor with which renameShaderFunctions renames a tree in one custom-visit pass: function
// definitions (name, parameter names and the structure names of their types), calls by name,
// variables, lets (names and declared types) and named constants.
class RenamerVisitor final : public Sorrel::ASTNodeVisitor
{
public:
    explicit RenamerVisitor(const IdentifierRenamer* renamer_) : renamer(renamer_) {}

    void visit(Sorrel::ASTNode& node, Sorrel::TraversalPayload& payload) override;

    const IdentifierRenamer* renamer;
};

// The kernel support texts name 28 functions by the hashedName of their whole mangled name,
// while the OpenCL C a machine writes calls a renamed host function by its hashed name followed
// by the argument-type suffix in clear. In the text, every hashedName of one of the 28 mangled
// names becomes the hashedName of its base name (before the first "_"), "_" and the rest. Other
// text is untouched.
std::string renameMangledFunctionNames(const std::string& text);

// The 28 mangled names renameMangledFunctionNames repairs, in its order.
extern const char* const gpu_support_mangled_names[];
constexpr size_t num_gpu_support_mangled_names = 28;
