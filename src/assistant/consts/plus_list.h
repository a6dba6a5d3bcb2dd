#pragma once

#include <span>
#include <string>
#include <tuple>

#include "common/json.h"

namespace qorvel::consts {

// One WPS add-in, of the assistant's own list or as the relay lists it. Online is the text "true" or
// "false", never a JSON boolean.
struct AddonInfo {
    std::string Name{};
    std::string AddonType{};
    std::string Online{};
    std::string URL{};
    std::string Version{};
    std::string CustomDomain{};
    std::string Enable{};
    static constexpr auto jsonFields = std::tuple{
        json::field("name", &AddonInfo::Name),
        json::field("addonType", &AddonInfo::AddonType),
        json::field("online", &AddonInfo::Online),
        json::field("url", &AddonInfo::URL),
        json::field("version", &AddonInfo::Version, json::omitEmpty),
        json::field("customDomain", &AddonInfo::CustomDomain, json::omitEmpty),
        json::field("enable", &AddonInfo::Enable, json::omitEmpty),
    };
};

// The assistant's WPS add-ins; the first one is the one enabled at start.
[[nodiscard]] std::span<const AddonInfo> PlusList();

}  // namespace qorvel::consts
