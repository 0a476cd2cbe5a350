#pragma once

#include <stdexcept>
#include <string>

// A command line that cannot be carried out as written (a missing password
// source, options that contradict each other): exit status 2, like a parse
// error.
class CUsageError : public std::runtime_error {
public:
    explicit CUsageError(const std::string& strText) : std::runtime_error(strText) {}
};

// A failure outside the engine whose text is shown exactly as it stands (the
// image pass's messages): exit status 1, like an engine failure.
class CCommandFailure : public std::runtime_error {
public:
    explicit CCommandFailure(const std::string& strText) : std::runtime_error(strText) {}
};
