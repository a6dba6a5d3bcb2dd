#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "http/loopback_server.h"

namespace qorvel::wps::testing {

inline constexpr std::uint16_t relayPort = 58890;

// What the stand-in relay answers on one endpoint.
struct RelayAnswer {
    std::string status = "200 OK";
    http::Headers headers{};
    std::string body{};
    std::chrono::milliseconds delay{0};  // before anything is sent
    bool hangUp = false;                 // closes the connection without an answer
};

// The WPS relay as far as the assistant sees it: answers per endpoint, 404 elsewhere, and every request
// recorded with its headers and body as they arrived.
class StandInRelay {
public:
    explicit StandInRelay(std::map<std::string, RelayAnswer> answers, std::uint16_t port = relayPort);

    [[nodiscard]] std::vector<http::testing::ReceivedRequest> requests() const { return server_.requests(); }

private:
    std::map<std::string, RelayAnswer> answers_;
    http::testing::LoopbackServer server_;
};

// The answers of a relay that works: a version, an empty list, the enable result and a ribbon document.
[[nodiscard]] std::map<std::string, RelayAnswer> workingRelayAnswers();

struct Envelope {
    std::string serverId;
    std::string innerJson;
};

// The server id and the inner record's JSON of an envelope body, or nothing when it is none.
[[nodiscard]] std::optional<Envelope> openEnvelope(const std::string& body);

}  // namespace qorvel::wps::testing
