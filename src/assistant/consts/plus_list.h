#pragma once

#include <span>
#include <string>

namespace qorvel::consts {

// One of the assistant's own WPS add-ins. Online is the text "true" or "false".
struct AddonInfo {
    std::string Name{};
    std::string AddonType{};
    std::string Online{};
    std::string URL{};
    std::string Version{};
    std::string CustomDomain{};
    std::string Enable{};
};

// The assistant's WPS add-ins; the first one is the one enabled at start.
[[nodiscard]] std::span<const AddonInfo> PlusList();

}  // namespace qorvel::consts
