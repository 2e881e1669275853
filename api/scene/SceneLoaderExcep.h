#pragma once

#include <string>

namespace Vestra
{

// Failure to turn the scene description into the engine's objects. Carries one message.
class SceneLoaderExcep
{
public:
    explicit SceneLoaderExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

} // namespace Vestra
