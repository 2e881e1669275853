#pragma once

#include "api/host/Reference.h"
#include "api/host/ThreadSafeRefCounted.h"
#include "host/InterfaceBase.h"

namespace Vestra
{

// The host's tone mapper as the render interface sees it: the holder of the library object
// (created by the name "ToneMapperDLLAPI") that the engine's command thread drives. The tone
// mapping itself is added on top of this.
class ToneMapper : public ThreadSafeRefCounted
{
public:
    ToneMapper() {}
    ~ToneMapper() override {}

    // Null until the library object is made.
    InterfaceBase* getLibraryObject() const { return toneMapperObject.getPointer(); }

protected:
    Reference<InterfaceBase> toneMapperObject;
};

} // namespace Vestra
