#pragma once

#include <stdexcept>
#include <string>

namespace resolve {

// The library's one failure type. what() says what went wrong in words a user can act on;
// operation() names the library call that raised it.
class Error : public std::runtime_error {
public:
    Error(const char* operation, const std::string& message)
        : std::runtime_error(message), operation_(operation) {}

    const char* operation() const noexcept { return operation_; }

private:
    const char* operation_;  // always a string literal
};

}  // namespace resolve
