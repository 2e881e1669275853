#pragma once

#include <string>

namespace Vestra
{

// The engine's general exception. Like every exception class of the engine it
// carries one message and has no base class, so handlers name each class they
// catch.
class Exception
{
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

} // namespace Vestra
