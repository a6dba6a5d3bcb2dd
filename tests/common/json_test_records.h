#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.h"

namespace qorvel::jsontest {

// Shaped like the update service's answer: an integer, texts and a nested record.
struct Release {
    std::string version;
    std::string downloadUrl;
    static constexpr auto jsonFields = std::tuple{json::field("version", &Release::version),
                                                  json::field("download_url", &Release::downloadUrl)};
};

struct Envelope {
    std::int64_t code = 0;
    std::string message;
    Release data;
    static constexpr auto jsonFields =
        std::tuple{json::field("code", &Envelope::code), json::field("message", &Envelope::message),
                   json::field("data", &Envelope::data)};
};

// Shaped like one entry of the Windows share listing.
struct Share {
    std::string name;
    std::string path;
    bool allowMaximum = false;
    static constexpr auto jsonFields =
        std::tuple{json::field("Name", &Share::name), json::field("Path", &Share::path),
                   json::field("AllowMaximum", &Share::allowMaximum)};
};

// The remaining field kinds: narrow integers and lists.
struct Kinds {
    std::int32_t small = 0;
    std::uint16_t port = 0;
    bool flag = false;
    std::vector<std::string> tags;
    std::vector<Release> releases;
    static constexpr auto jsonFields =
        std::tuple{json::field("small", &Kinds::small), json::field("port", &Kinds::port),
                   json::field("flag", &Kinds::flag), json::field("tags", &Kinds::tags),
                   json::field("releases", &Kinds::releases)};
};

}  // namespace qorvel::jsontest
