#pragma once

#include <string>

// The error of packing and unpacking archives. One message, no base class.
class VestraScenePackerExcep
{
public:
    explicit VestraScenePackerExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};
