#pragma once

#include "sorrel/ast/ASTNodeVisitor.h"
#include "sorrel/vm/FunctionRewriter.h"
#include "sorrel/vm/VMConstructionArgs.h"

#include <string>

// The environment argument of CPU shaders. A shader author writes neither the opaque "env"
// parameter that the renderer's built-ins need nor its passing on: the rewriter appends a
// parameter "env" to each of the shader's own functions and passes it on in their calls, except
// to the functions listed in envFreeBuiltInNames and the element accessors.
//
// The standard library's buffer (a name ending in "VSL_stdlib.txt") is left as it is, and so is
// a buffer that already carries the environment: some function has an opaque parameter and
// "eval", where there is one, ends with an opaque parameter.

// The 101 names of built-in functions whose calls never receive the environment (nor, on the
// GPU, the trailing arguments); "fbm", "noise" and "gridNoise" stand twice.
extern const char* const envFreeBuiltInNames[101];

bool isEnvFreeBuiltInName(const std::string& name);

// Two or more characters, "e" and a decimal digit first ("e0", "e3"): a vector element accessor.
bool isElementAccessorName(const std::string& name);

// Whether the buffer's name ends with "VSL_stdlib.txt".
bool isStdLibBufferName(const std::string& name);

class AddEnvArgFunctionRewriter : public Sorrel::FunctionRewriter
{
public:
    void rewrite(std::vector<RefPtr<Sorrel::FunctionDefinition>>& defs,
                 const RefPtr<Sorrel::SourceBuffer>& buffer) override;
};

// The custom visit of the rewriter: definitions before their bodies, calls before their
// arguments.
class AddEnvArgASTNodeVisitor : public Sorrel::ASTNodeVisitor
{
public:
    void visit(Sorrel::ASTNode& node, Sorrel::TraversalPayload& payload) override;
};

// Appends a new AddEnvArgFunctionRewriter to the arguments' rewriters.
void addEnvArgRewriter(Sorrel::VMConstructionArgs& args);
