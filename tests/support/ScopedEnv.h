// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sets an environment variable (or unsets it, with a null value) for the
// life of the object, then puts back what was there: the old value, or no
// variable at all. Not thread-safe, like setenv itself: use it where no other
// thread of the test reads the environment.
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : name(name)
    {
        if (const char* old = std::getenv(name))
            previous = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ScopedEnv(const char* name, const juce::String& value) : ScopedEnv(name, value.toRawUTF8()) {}

    ~ScopedEnv()
    {
        if (previous)
            ::setenv(name.c_str(), previous->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};
