#include "platform/http/url.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "common/strings.h"

namespace qorvel::http {
namespace {

constexpr std::uint16_t defaultPort(std::string_view scheme) {
    return scheme == "https" ? 443 : 80;
}

bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isControl(char c) {
    // The cast matters where char is signed: UTF-8 bytes would be negative there and count as
    // control characters.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

bool isHostChar(char c) {
    return isAsciiAlpha(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isIpv6Char(char c) {
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// Bytes that may not stand in a request line as they are.
bool needsEncoding(char c) {
    // "%" is not in the list, so a target that is already encoded passes unchanged; resolveUrl()
    // relies on this when it parses the base's target a second time.
    return static_cast<unsigned char>(c) >= 0x80 ||
           std::string_view(" \"<>\\^`{|}").find(c) != std::string_view::npos;
}

std::string encodeTarget(std::string_view target) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : target) {
        if (needsEncoding(c)) {
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            // The high half of the byte comes first: a blank, 0x20, becomes "%20".
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

std::unexpected<Error> invalid(std::string_view text, std::string_view reason) {
    return fail("网址无效 (" + std::string(text) + "): " + std::string(reason));
}

// A scheme is letters, digits, "+", "-" and "." after a first letter, ended by ":".
std::optional<std::size_t> schemeLength(std::string_view text) {
    if (text.empty() || !isAsciiAlpha(text.front())) {
        return std::nullopt;
    }
    const auto end = std::find_if(text.begin(), text.end(), [](char c) {
        return !(isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.');
    });
    // The first character outside the scheme set must be the colon, so "a/b:c" has no scheme, but
    // "localhost:8080" reads as scheme "localhost", which parseUrl() then refuses.
    if (end == text.end() || *end != ':') {
        return std::nullopt;
    }
    return static_cast<std::size_t>(end - text.begin());
}

std::string_view withoutFragment(std::string_view text) {
    return text.substr(0, text.find('#'));
}

// Fills host and port. url.scheme must be set before the call, since a missing port is derived
// from it; `text` serves only the error messages.
Status parseAuthority(std::string_view text, std::string_view authority, Url& url) {
    if (authority.find('@') != std::string_view::npos) {
        return invalid(text, "不支持用户信息");
    }
    std::string_view portText;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return invalid(text, "IPv6 地址缺少 ]");
        }
        // The host is kept without its brackets; Url::authority() puts them back when it finds a
        // colon in it.
        url.host = authority.substr(1, close - 1);
        if (url.host.empty() || !std::all_of(url.host.begin(), url.host.end(), isIpv6Char)) {
            return invalid(text, "IPv6 地址无效");
        }
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) {
            return invalid(text, "主机名无效");
        }
        portText = rest.empty() ? rest : rest.substr(1);
    } else {
        // With no colon, substr() takes the whole authority. An IPv6 address without brackets,
        // such as "::1", leaves a host with a colon in it, which isHostChar refuses.
        const auto colon = authority.rfind(':');
        url.host = authority.substr(0, colon);
        portText = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon + 1);
        if (url.host.empty() || !std::all_of(url.host.begin(), url.host.end(), isHostChar)) {
            return invalid(text, "主机名无效");
        }
    }
    url.host = asciiLower(url.host);
    // "host:" with nothing after the colon counts as having no port.
    if (portText.empty()) {
        url.port = defaultPort(url.scheme);
        return {};
    }
    unsigned port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The number must use up the whole text, so "80a" fails; 65536 still fits `unsigned` and is
    // caught by the range check before the narrowing cast.
    if (error != std::errc{} || end != portText.data() + portText.size() || port == 0 || port > 65535 ||
        !isAsciiDigit(portText.front())) {
        return invalid(text, "端口无效");
    }
    url.port = static_cast<std::uint16_t>(port);
    return {};
}

// RFC 3986 section 5.2.4, for a path that starts with "/".
std::string removeDotSegments(std::string_view path) {
    std::vector<std::string_view> kept;
    std::string_view rest = path.substr(1);
    bool last = false;
    while (!last) {
        const auto slash = rest.find('/');
        last = slash == std::string_view::npos;
        const std::string_view segment = rest.substr(0, slash);
        rest = last ? std::string_view{} : rest.substr(slash + 1);
        // "/a/b/../c" keeps a and b, drops b at "..", then adds c: "/a/c". A ".." with nothing
        // left to drop is ignored, so the path cannot climb above the root.
        if (segment == "..") {
            if (!kept.empty()) {
                kept.pop_back();
            }
        }
        if (segment == "." || segment == "..") {
            if (last) {
                kept.emplace_back();  // "a/." and "a/.." name a folder: keep the final slash
            }
            continue;
        }
        // Empty segments are kept too, so "/a//b" stays as it is and "/a/" keeps its final slash.
        kept.push_back(segment);
    }
    std::string result;
    for (const auto segment : kept) {
        result += '/';
        result += segment;
    }
    return result.empty() ? "/" : result;
}

// Splits a target into its path and its query, the query with its "?" (empty when there is none).
std::pair<std::string_view, std::string_view> splitQuery(std::string_view target) {
    // Clamped because substr() throws for a start beyond the end, as npos would be.
    const auto question = std::min(target.find('?'), target.size());
    return {target.substr(0, question), target.substr(question)};
}

// For the base "/a/b?x=1", an empty reference gives "/a/b?x=1", "?y=2" gives "/a/b?y=2", "/c"
// gives "/c" and "c" gives "/a/c". The query is split off first, so dots and slashes in it are
// left alone.
std::string resolveTarget(std::string_view baseTarget, std::string_view reference) {
    const auto [basePath, baseQuery] = splitQuery(baseTarget);
    const auto [path, query] = splitQuery(reference);
    if (path.empty()) {
        return std::string(basePath) + std::string(query.empty() ? baseQuery : query);
    }
    if (path.starts_with('/')) {
        return removeDotSegments(path) + std::string(query);
    }
    const std::string merged = std::string(basePath.substr(0, basePath.rfind('/') + 1)) + std::string(path);
    return removeDotSegments(merged) + std::string(query);
}

}  // namespace

std::string Url::authority() const {
    std::string text = host.find(':') == std::string::npos ? host : "[" + host + "]";
    if (port != defaultPort(scheme)) {
        text += ':' + std::to_string(port);
    }
    return text;
}

std::string Url::text() const {
    return scheme + "://" + authority() + target;
}

Result<Url> parseUrl(std::string_view text) {
    if (std::any_of(text.begin(), text.end(), isControl)) {
        return invalid(text, "含有控制字符");
    }
    const auto schemeEnd = schemeLength(text);
    if (!schemeEnd) {
        return invalid(text, "缺少协议");
    }
    Url url;
    url.scheme = asciiLower(text.substr(0, *schemeEnd));
    if (url.scheme != "http" && url.scheme != "https") {
        return invalid(text, "只支持 http 和 https");
    }
    // The fragment goes before the authority is cut, so a "#" right after the host cannot end up
    // in the host name.
    std::string_view rest = withoutFragment(text.substr(*schemeEnd + 1));
    if (!rest.starts_with("//")) {
        return invalid(text, "缺少主机名");
    }
    rest.remove_prefix(2);
    const auto authorityEnd = std::min(rest.find_first_of("/?"), rest.size());
    if (auto parsed = parseAuthority(text, rest.substr(0, authorityEnd), url); !parsed) {
        return std::unexpected(parsed.error());
    }
    const std::string_view target = rest.substr(authorityEnd);
    url.target = encodeTarget(target.starts_with('/') ? target : "/" + std::string(target));
    return url;
}

Result<Url> resolveUrl(const Url& base, std::string_view reference) {
    reference = withoutFragment(reference);
    // The order counts: a reference with its own scheme replaces everything, "//host/path" keeps
    // only the base's scheme, and the rest keeps scheme, host and port.
    if (schemeLength(reference)) {
        return parseUrl(reference);
    }
    if (reference.starts_with("//")) {
        return parseUrl(base.scheme + ":" + std::string(reference));
    }
    // Checked before merging, because a bad segment followed by ".." would vanish and parseUrl()
    // would never see it.
    if (std::any_of(reference.begin(), reference.end(), isControl)) {
        return invalid(reference, "含有控制字符");
    }
    return parseUrl(base.scheme + "://" + base.authority() + resolveTarget(base.target, reference));
}

}  // namespace qorvel::http
