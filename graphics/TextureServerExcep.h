#pragma once

#include <string>

// The error of the texture server: a message, and 1 when the path names no file (0 for every
// other failure: a decode error, a missing key).
class TextureServerExcep
{
public:
    TextureServerExcep(std::string message, int flag) : message_(std::move(message)), flag_(flag) {}

    const std::string& what() const { return message_; }
    int getFlag() const { return flag_; }

private:
    std::string message_;
    int flag_;
};
