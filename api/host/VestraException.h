#pragma once

#include "api/host/String.h"

#include <string>

namespace Vestra
{

// Failure of a lookup or an invalid value in the scene description. Carries one message.
class VestraException
{
public:
    explicit VestraException(const String& message) : message_(message.toStdString()) {}
    explicit VestraException(std::string message) : message_(std::move(message)) {}
    explicit VestraException(const char* message) : message_(message) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

} // namespace Vestra
