#pragma once

#include <optional>
#include <string>

#include "common/error.h"
#include "platform/http/http_client.h"
#include "platform/http/url.h"

namespace qorvel::http {

// One request as a client puts it on the wire: checked, with its address parsed.
struct PreparedRequest {
    std::string method;
    Url url;
    Headers headers;
    std::string body;
};

// Refuses what would corrupt the request or change its meaning on the wire: a method or header name that
// is no token, a header value with a line break or another control or non-ASCII character, a
// Content-Length that doesn't match the body, an address that doesn't parse.
[[nodiscard]] Result<PreparedRequest> prepareRequest(const Request& request);

// The request that a redirect answer leads to under `policy`, or nothing when the answer is the final
// response: it is no redirect, it has no Location, or redirects aren't followed.
[[nodiscard]] Result<std::optional<PreparedRequest>> followRedirect(const PreparedRequest& current,
                                                                    int status,
                                                                    const Headers& responseHeaders,
                                                                    const RedirectPolicy& policy,
                                                                    int redirectsFollowed);

}  // namespace qorvel::http
