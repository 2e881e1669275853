#pragma once

#include <string>

namespace Sorrel
{

// Every failure of the language: lexing, parsing, binding, typing, folding, emission. The message
// is complete: where a source position is meant it already ends with the position text
// (errorContextString), which starts with its own line feed.
class BaseException
{
public:
    explicit BaseException(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

} // namespace Sorrel
