#pragma once

#include "foundation/ThreadMessage.h"

#include <string>

// A remote-control peer's notice that a resource file has changed: the text it sent, which
// names the file as the peer knows it (the receiver matches it against its mesh paths).
class RemoteResourceInvalidatedMessage : public ThreadMessage
{
public:
    explicit RemoteResourceInvalidatedMessage(const std::string& resource_) : resource(resource_) {}

    std::string className() const override { return "RemoteResourceInvalidatedMessage"; }

    const std::string resource;
};
