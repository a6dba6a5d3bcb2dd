#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>

#include "common/base64.h"
#include "common/error.h"
#include "common/json.h"
#include "platform/http/http_client.h"

namespace qorvel::wps {

inline constexpr std::string_view relayBaseUrl = "http://127.0.0.1:58890";
// Covers the whole exchange: connecting, sending, waiting and reading the body.
inline constexpr std::chrono::seconds relayTimeLimit{5};

// The body of the /version and /publishlist requests.
struct ServerIdPayload {
    std::string ServerId;
    static constexpr auto jsonFields = std::tuple{json::field("serverId", &ServerIdPayload::ServerId)};
};

// The envelope of the other requests: Data is the Base64 text of the inner record's JSON.
struct RequestPayload {
    std::string ServerId;
    std::string Data;
    static constexpr auto jsonFields = std::tuple{json::field("serverId", &RequestPayload::ServerId),
                                                  json::field("data", &RequestPayload::Data)};
};

// The envelope body for an inner record. The codec cannot fail, so neither can this.
template <json::Record Inner>
[[nodiscard]] std::string formatSendData(const Inner& inner, std::string_view serverId) {
    return json::encode(RequestPayload{std::string(serverId), encodeBase64Std(json::encode(inner))});
}

// The first n bytes of s, or s when it is no longer; the cut may fall inside a UTF-8 sequence.
[[nodiscard]] std::string firstN(std::string_view s, std::size_t n);

// The header set of a desktop browser's cross-site fetch from a page without an origin, in its order.
[[nodiscard]] http::Headers relayHeaders(std::size_t bodyLength);

// POSTs `body` to the relay's `endpoint` and gives the answer body on status 200. Any other status is an
// error whose text carries the body.
[[nodiscard]] Result<std::string> sendWpsPostRequest(http::HttpClient& client, std::string_view endpoint,
                                                     std::string_view body);

}  // namespace qorvel::wps
