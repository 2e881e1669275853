#pragma once

#include "api/host/String.h"

namespace Vestra
{

// Text output of the scene writers. A failing stream throws; the writers let it pass.
class OStream
{
public:
    virtual ~OStream() {}
    virtual OStream& write(const String& text) = 0;
    virtual OStream& write(double x) = 0;
};

} // namespace Vestra
