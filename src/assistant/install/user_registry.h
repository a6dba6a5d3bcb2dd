#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qorvel::install {

// The current user's registry (HKEY_CURRENT_USER) as the install hooks use it: keys by their path, texts
// in UTF-8. Tests put a stand-in in its place.
class UserRegistry {
public:
    UserRegistry() = default;
    UserRegistry(const UserRegistry&) = delete;
    UserRegistry& operator=(const UserRegistry&) = delete;
    virtual ~UserRegistry() = default;

    // A string value's text; fails with ErrorCode::notFound when the key or the value is missing.
    [[nodiscard]] virtual Result<std::string> readString(std::string_view key, std::string_view name) = 0;
    // Writes a string value into a key that exists; a missing key is never created (ErrorCode::notFound).
    [[nodiscard]] virtual Status writeString(std::string_view key, std::string_view name,
                                             std::string_view text) = 0;
    [[nodiscard]] virtual Status deleteValue(std::string_view key, std::string_view name) = 0;
    // Deletes a key that has no subkeys, with its values.
    [[nodiscard]] virtual Status deleteKey(std::string_view key) = 0;
};

// This computer's registry; on other systems every call fails.
[[nodiscard]] std::unique_ptr<UserRegistry> platformUserRegistry();

}  // namespace qorvel::install
