#pragma once

#include <stdexcept>
#include <string>

// The one failure type of the engine. Its text is exactly what the user is
// shown; the engine raises it and never catches it, the programs catch it per
// command.
class CEngineException : public std::runtime_error {
public:
    explicit CEngineException(const std::string& text) : std::runtime_error(text) {}
    explicit CEngineException(const char* text) : std::runtime_error(text) {}

    const char* GetText() const noexcept { return what(); }
};
