/*
 * Finds the route for a request target and handles response headers and default answers. A lookup
 * reduces the target to its path, decodes it once and compares it exactly, case included, with the
 * routes in the order added, so the first of two equal paths wins. The route pointer it returns
 * points into the router's vector, so a later add may leave it dangling.
 */
#include "assistant/localhttp/router.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "common/strings.h"
#include "platform/http/url.h"

namespace qorvel::localhttp {
namespace {

// "%41" and its kind decoded; nothing when a percent sign starts no such pair.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            decoded += text[at];
            continue;
        }
        unsigned char byte = 0;
        // At the end of the text this is shorter than two characters or empty, but never out of
        // range, as at + 1 is at most the size.
        const std::string_view digits = text.substr(at + 1, 2);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), byte, 16);
        // All three tests are needed: "%4" has too few digits, "%zz" fails to parse, and "%4g"
        // parses as 4 but stops one character early.
        if (digits.size() != 2 || error != std::errc() || end != digits.data() + 2) {
            return std::nullopt;
        }
        decoded += static_cast<char>(byte);
        at += 2;
    }
    return decoded;
}

// The decoded path of a request target, which is either a path with an optional query
// ("/backup/%77rite?x") or, as HTTP/1.1 servers must also accept, an absolute address
// ("http://127.0.0.1:9566/backup/list"). Nothing for any other form.
std::optional<std::string> requestPath(std::string_view target) {
    // Declared outside the branch because target becomes a view into it and is still read after
    // the branch ends.
    std::string fromAddress;
    if (!target.starts_with('/')) {
        auto address = http::parseUrl(target);
        if (!address) {
            return std::nullopt;
        }
        fromAddress = std::move(address->target);
        target = fromAddress;
    }
    // The query is cut before decoding, so an encoded question mark stays in the path: "/a%3Fb?x"
    // gives "/a?b".
    return percentDecoded(target.substr(0, target.find('?')));
}

}  // namespace

void HttpResponse::set(std::string_view name, std::string_view value) {
    const auto same = [name](const auto& header) { return equalsIgnoreAsciiCase(header.first, name); };
    // A replaced header keeps its place in the order and the spelling of its name; only the value
    // changes.
    if (auto existing = std::ranges::find_if(headers, same); existing != headers.end()) {
        existing->second = value;
        return;
    }
    headers.emplace_back(name, value);
}

// The pointer is good only until the headers change, as a later set may move or overwrite the
// value.
const std::string* HttpResponse::header(std::string_view name) const {
    const auto same = [name](const auto& header) { return equalsIgnoreAsciiCase(header.first, name); };
    const auto found = std::ranges::find_if(headers, same);
    return found == headers.end() ? nullptr : &found->second;
}

void Router::add(Route route) {
    routes_.push_back(std::move(route));
}

const Route* Router::find(std::string_view target) const {
    const auto path = requestPath(target);
    if (!path) {
        return nullptr;
    }
    const auto found = std::ranges::find(routes_, *path, &Route::path);
    return found == routes_.end() ? nullptr : &*found;
}

HttpResponse notFound() {
    HttpResponse response;
    response.status = 404;
    response.body = "404 page not found\n";
    return response;
}

// Meant for after the handler has filled the response: a type already set stays, and the body of
// notFound, which has none, gets the label.
void labelBody(HttpResponse& response) {
    if (!response.body.empty() && response.header("Content-Type") == nullptr) {
        response.set("Content-Type", "text/plain; charset=utf-8");
    }
}

}  // namespace qorvel::localhttp
