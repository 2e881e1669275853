#pragma once

#include <string>

// The error of every image reader and of the PNG, JPEG and TIFF writers. It has
// no base class on purpose: the readers convert the file utilities' and the
// libraries' exceptions into it, and a reader's own ImFormatExcep must pass
// through those conversion handlers unchanged.
class ImFormatExcep
{
public:
    explicit ImFormatExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};
