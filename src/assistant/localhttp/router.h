#pragma once

// Exact-path routing with the answers a standard HTTP server gives where no route decides.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/localhttp/http_message.h"

namespace qorvel::localhttp {

using RouteHandler = std::function<HttpResponse(const HttpRequest&)>;
// The answer of a route that runs apart, given on the loop when it needs no wait; nothing leaves the
// request to the route's threads, with nothing of it done yet.
using AtOnceHandler = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

// Where the server runs a route's handler. One loop serves every connection, so only handlers that
// answer at once run on it; the others run on threads apart, one set per kind of wait, so that a slow
// companion never holds up a backup, nor the reverse.
enum class Runs {
    onLoop,
    // Reads or writes backups of any size, in turn with other requests for the same folder.
    withFiles,
    // Waits on another service.
    whileWaiting,
};

struct Route {
    std::string path;
    RouteHandler handler;
    Runs runs = Runs::onLoop;
    // Saves the two thread changes of a route that runs apart where most of its requests can be
    // answered at once.
    AtOnceHandler atOnce = nullptr;
};

class Router {
public:
    void add(Route route);
    // The route whose path equals the target's decoded path (the query left aside), or nullptr.
    [[nodiscard]] const Route* find(std::string_view target) const;

private:
    std::vector<Route> routes_;
};

// The answer for a path without a route.
[[nodiscard]] HttpResponse notFound();
// A body that its route gave no type is labelled as plain UTF-8 text; an empty body gets no type.
void labelBody(HttpResponse& response);

}  // namespace qorvel::localhttp
