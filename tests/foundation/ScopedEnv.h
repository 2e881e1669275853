#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// Sets an environment variable for the object's lifetime, then restores what was there.
class ScopedEnv
{
public:
    ScopedEnv(const char* name_, const std::string& value) : name(name_)
    {
        if (const char* old = std::getenv(name))
            previous = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name;
    std::optional<std::string> previous;
};
