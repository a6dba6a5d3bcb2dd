#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qorvel::http {

// An http or https address split the way a client needs it.
struct Url {
    std::string scheme;      // "http" or "https"
    std::string host;        // an IPv6 address without its brackets
    std::uint16_t port = 0;  // the scheme's default when none was given
    std::string target;      // path and query, at least "/", ready for the request line

    [[nodiscard]] bool secure() const { return scheme == "https"; }
    // host[:port] as a Host header carries it; the scheme's default port is left out.
    [[nodiscard]] std::string authority() const;
    [[nodiscard]] std::string text() const;

    friend bool operator==(const Url&, const Url&) = default;
};

// Parses an absolute address. The fragment is dropped; spaces and non-ASCII bytes in the path and
// query are percent-encoded; control characters, user information and other schemes are refused.
[[nodiscard]] Result<Url> parseUrl(std::string_view text);

// The address that `reference` (a Location header, absolute or relative) names when read against
// `base`, as RFC 3986 resolves references.
[[nodiscard]] Result<Url> resolveUrl(const Url& base, std::string_view reference);

}  // namespace qorvel::http
