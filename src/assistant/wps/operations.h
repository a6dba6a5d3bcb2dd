#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "assistant/consts/plus_list.h"
#include "common/error.h"
#include "common/json.h"
#include "platform/http/http_client.h"

namespace qorvel::wps {

// One add-in as the relay lists it, in the same record as the built-in list.
using AddonInfo = consts::AddonInfo;

// The inner record of a deploy command.
struct CommandData {
    std::string Cmd{};
    std::string Name{};
    std::string URL{};
    std::string AddonType{};
    std::string Online{};
    std::string Version{};
    std::string CustomDomain{};
    static constexpr auto jsonFields = std::tuple{
        json::field("cmd", &CommandData::Cmd),
        json::field("name", &CommandData::Name, json::omitEmpty),
        json::field("url", &CommandData::URL, json::omitEmpty),
        json::field("addonType", &CommandData::AddonType, json::omitEmpty),
        json::field("online", &CommandData::Online, json::omitEmpty),
        json::field("version", &CommandData::Version, json::omitEmpty),
        json::field("customDomain", &CommandData::CustomDomain, json::omitEmpty),
    };
};

// The inner record of a request that the relay carries out itself and whose answer it hands back.
struct RedirectData {
    std::string Method{};
    std::string URL{};
    std::string Data{};
    static constexpr auto jsonFields = std::tuple{
        json::field("method", &RedirectData::Method),
        json::field("url", &RedirectData::URL),
        json::field("data", &RedirectData::Data),
    };
};

// The relay's version answer, untrimmed.
[[nodiscard]] Result<std::string> getServerVersion(http::HttpClient& client, const std::string& serverId);

// The add-ins that the relay has published; an empty or blank answer is an empty list.
[[nodiscard]] Result<std::vector<AddonInfo>> getPublishedList(http::HttpClient& client,
                                                              const std::string& serverId);

// The command record for `command` on `addon`; "disableall" concerns no add-in and carries only the command.
[[nodiscard]] CommandData commandFor(const consts::AddonInfo& addon, const std::string& command);

// Sends a deploy command for `addon` and gives the relay's answer.
[[nodiscard]] Result<std::string> deployAddon(http::HttpClient& client, const consts::AddonInfo& addon,
                                              const std::string& command, const std::string& serverId);

// The address whose content shows that the add-in can be reached: an online add-in's ribbon document.
[[nodiscard]] std::string checkUrlFor(const consts::AddonInfo& addon);

struct PluginCheck {
    std::string status;  // a line for the user, also when the request failed
    Status outcome;      // the failure of the request; a wrong answer is no failure
};

// Has the relay fetch the add-in's ribbon document (online) or package (offline) and judges its beginning.
[[nodiscard]] PluginCheck checkPlugin(http::HttpClient& client, const consts::AddonInfo& addon,
                                      const std::string& serverId);

}  // namespace qorvel::wps
