#pragma once

#include "api/host/String.h"

#include <string>

// A binding that the scene file's content makes impossible. Carries one message.
class SceneParserExcep
{
public:
    explicit SceneParserExcep(const Vestra::String& message) : message_(message.toStdString()) {}
    explicit SceneParserExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};
