#pragma once

#include "foundation/RefCounted.h"

namespace Sorrel
{

class ASTNode;
struct TraversalPayload;

// A visitor that the CustomVisit pass calls on function definitions, calls, variables, let
// nodes and named constants, before their children. The shader integration's rewriters derive
// from it, so it lives here and libraries depend one way.
class ASTNodeVisitor : public RefCounted
{
public:
    ~ASTNodeVisitor() override {}

    virtual void visit(ASTNode& node, TraversalPayload& payload) = 0;
};

} // namespace Sorrel
