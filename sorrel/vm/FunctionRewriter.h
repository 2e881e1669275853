#pragma once

#include "sorrel/base/SourceBuffer.h"
#include "sorrel/nodes/FunctionDefinition.h"

#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"

#include <vector>

namespace Sorrel
{

// A change a host makes to every parsed buffer before its definitions are registered (the shader
// integration adds the environment argument this way). It receives the buffer's function
// definitions in source order and changes them in place: the list itself is the machine's and is
// dropped afterwards, so a definition appended to it is not part of the program.
class FunctionRewriter : public RefCounted
{
public:
    ~FunctionRewriter() override {}

    virtual void rewrite(std::vector<RefPtr<FunctionDefinition>>& defs,
                         const RefPtr<SourceBuffer>& buffer) = 0;
};

} // namespace Sorrel
