#pragma once

#include <array>
#include <stdexcept>
#include <string>

namespace resolve {

// The library calls that raise errors, by the names that Error::operation() gives.
namespace operation {
inline constexpr const char* fetchWatchPage = "fetchWatchPage";
inline constexpr const char* extractHydratedData = "extractHydratedData";
inline constexpr const char* resolveStreamLinks = "resolveStreamLinks";
inline constexpr const char* decodeMainUrl = "decodeMainUrl";
inline constexpr std::array all = {fetchWatchPage, extractHydratedData, resolveStreamLinks,
                                   decodeMainUrl};
}  // namespace operation

// The library's one failure type. what() says what went wrong in words a user can act on;
// operation() names the library call that raised it.
class Error : public std::runtime_error {
public:
    Error(const char* operation, const std::string& message)
        : std::runtime_error(message), operation_(operation) {}

    const char* operation() const noexcept { return operation_; }

private:
    const char* operation_;  // always a string literal, such as one of operation::all
};

}  // namespace resolve
