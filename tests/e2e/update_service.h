#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "http/loopback_server.h"

namespace qorvel::testing {

// The newer release that the stand-in update service offers, and where the service listens.
struct OfferedRelease {
    std::string version;
    std::uint16_t port = 0;

    // The archive's address on the service itself.
    [[nodiscard]] std::string archiveTarget() const;
};

// Writes the whole answer to the archive's request.
using ArchiveAnswer = std::function<void(http::testing::ServerConnection&)>;

// The update service and its download host in one: `release` for application 1, its archive answered by
// `archive`, nothing else.
[[nodiscard]] http::testing::LoopbackServer::Handler updateService(OfferedRelease release,
                                                                   ArchiveAnswer archive);

// What the update service was asked, in order (the assistant's manifest requests left out).
[[nodiscard]] std::vector<std::string> updateRequests(const http::testing::LoopbackServer& server);

}  // namespace qorvel::testing
