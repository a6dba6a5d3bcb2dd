/*
 * Looks up an environment variable, keeping an unset one (nothing) apart from one set to empty.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace qorvel::platform {

std::optional<std::string> environmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace qorvel::platform
