/*
 * Plays the update service and its download host in one request handler, which picks its answer by
 * exact target. The offered download URL and the archive route both come from the release's own
 * target, so the two cannot drift apart.
 */
#include "update_service.h"

#include <utility>

namespace qorvel::testing {

using http::testing::answer;
using http::testing::LoopbackServer;
using http::testing::ServerConnection;

std::string OfferedRelease::archiveTarget() const {
    return "/releases/qorvel-office-" + version + ".zip";
}

LoopbackServer::Handler updateService(OfferedRelease release, ArchiveAnswer archive) {
    const std::string downloadUrl =
        "http://127.0.0.1:" + std::to_string(release.port) + release.archiveTarget();
    const std::string check = R"({"code":200,"message":"OK","data":{"version":")" + release.version +
                              R"(","download_url":")" + downloadUrl +
                              R"(","release_date":"2026-12-16","changelog":"e2e"}})";
    return [release = std::move(release), check, archive = std::move(archive)](ServerConnection& connection) {
        const std::string target = connection.request().target();
        if (target == "/api/apps/update?app_id=1") {
            connection.send(answer("200 OK", {{"Content-Type", "application/json"}}, check));
        } else if (target == release.archiveTarget()) {
            archive(connection);
        } else {
            connection.send(answer("404 Not Found", {}, "not here"));
        }
    };
}

// Repeats and targets answered with 404 are kept, so a test can compare the full sequence or its
// length.
std::vector<std::string> updateRequests(const LoopbackServer& server) {
    std::vector<std::string> targets;
    for (const auto& request : server.requests()) {
        if (request.target() != "/office/manifest.xml") {
            targets.push_back(request.target());
        }
    }
    return targets;
}

}  // namespace qorvel::testing
