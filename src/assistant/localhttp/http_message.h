#pragma once

// The plain request and answer that route handlers work on, free of any HTTP library, so that the
// handlers can be called and tested without sockets.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorvel::localhttp {

struct HttpRequest {
    std::string method;  // as sent, also names the server doesn't know
    std::string target;  // path and query as sent
    std::string body;
};

struct HttpResponse {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order set
    std::string body;

    // Sets a header, replacing one of the same name (names compare without regard to case).
    void set(std::string_view name, std::string_view value);
    // The value of a header, or nullptr when it isn't set.
    [[nodiscard]] const std::string* header(std::string_view name) const;
};

}  // namespace qorvel::localhttp
