/*
 * Checks a caller's request before it is sent and derives the next request from a redirect answer.
 * prepareRequest() gives the first PreparedRequest; followRedirect() takes the current one with
 * the answer's status and headers and gives the next, or nothing when the answer is final. Each
 * hop builds on the one before, so headers dropped on the way stay dropped. The caller keeps the
 * count of redirects followed.
 */
#include "platform/http/prepared_request.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/strings.h"

namespace qorvel::http {
namespace {

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above 0x7F).
bool isValueChar(char c) {
    return c == '\t' || (c >= 0x20 && c < 0x7F);
}

bool isValue(std::string_view text) {
    return std::all_of(text.begin(), text.end(), isValueChar);
}

Status checkHeaders(const Headers& headers, std::size_t bodySize) {
    const std::string bodyLength = std::to_string(bodySize);
    for (const auto& [name, value] : headers) {
        if (!isToken(name) || !isValue(value)) {
            return fail("请求头无效 (" + name + ")");
        }
        // Compared as text, so "05" is refused for a body of 5 bytes; each Content-Length in the
        // list is checked.
        if (equalsIgnoreAsciiCase(name, "Content-Length") && value != bodyLength) {
            return fail("请求头 Content-Length (" + value + ") 与请求内容的长度 (" + bodyLength + ") 不符");
        }
    }
    return {};
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// 301, 302 and 303 are answered with a GET and no body; 307 and 308 repeat the request as it was.
bool dropsBody(int status) {
    return status == 301 || status == 302 || status == 303;
}

void eraseHeaders(Headers& headers, std::initializer_list<std::string_view> names) {
    std::erase_if(headers, [&](const Header& header) {
        return std::any_of(names.begin(), names.end(),
                           [&](std::string_view name) { return equalsIgnoreAsciiCase(header.name, name); });
    });
}

PreparedRequest redirected(const PreparedRequest& current, int status, Url target) {
    PreparedRequest next = current;
    if (dropsBody(status)) {
        // A HEAD stays a HEAD, while a POST answered with 303 goes on as a GET.
        if (next.method != "GET" && next.method != "HEAD") {
            next.method = "GET";
        }
        next.body.clear();
        // These describe the body just cleared; the old Content-Length would announce bytes that
        // are never sent.
        eraseHeaders(next.headers, {"Content-Length", "Content-Type"});
    }
    // parseUrl() puts hosts in lower case, so a mere difference in letter case does not count as
    // another host.
    if (target.host != current.url.host) {
        // Credentials meant for one host are not handed to another.
        eraseHeaders(next.headers, {"Authorization", "Cookie"});
    }
    for (auto& header : next.headers) {
        if (equalsIgnoreAsciiCase(header.name, "Host")) {
            header.value = target.authority();
        }
    }
    // Moved last: the host comparison and authority() above still read `target`.
    next.url = std::move(target);
    return next;
}

}  // namespace

Result<PreparedRequest> prepareRequest(const Request& request) {
    if (!isToken(request.method)) {
        return fail("请求方法无效 (" + request.method + ")");
    }
    auto url = parseUrl(request.url);
    if (!url) {
        return std::unexpected(url.error());
    }
    if (auto checked = checkHeaders(request.headers, request.body.size()); !checked) {
        return std::unexpected(checked.error());
    }
    return PreparedRequest{request.method, std::move(*url), request.headers, request.body};
}

Result<std::optional<PreparedRequest>> followRedirect(const PreparedRequest& current, int status,
                                                      const Headers& responseHeaders,
                                                      const RedirectPolicy& policy, int redirectsFollowed) {
    const auto location = findHeader(responseHeaders, "Location");
    if (!isRedirect(status) || !location || location->empty() || !policy.follow) {
        return std::nullopt;
    }
    // With maxRedirects at 10, counts 0 to 9 pass and the eleventh redirect fails; with 0 the
    // first one does.
    if (redirectsFollowed >= policy.maxRedirects) {
        return fail("重定向次数过多 (超过 " + std::to_string(policy.maxRedirects) + " 次)");
    }
    // A relative Location is resolved against the address that gave this answer, not the one first
    // requested.
    auto target = resolveUrl(current.url, *location);
    if (!target) {
        return fail("重定向地址无效", target.error());
    }
    if (policy.refuseHttpsToHttp && current.url.secure() && !target->secure()) {
        return fail("拒绝从 HTTPS 重定向到 HTTP (" + target->text() + ")");
    }
    // The caller's rule runs last, on the resolved address, so it also sees the host that a
    // relative Location leads to.
    if (policy.checkTarget) {
        if (auto allowed = policy.checkTarget(*target); !allowed) {
            return std::unexpected(allowed.error());
        }
    }
    return redirected(current, status, std::move(*target));
}

}  // namespace qorvel::http
