/*
 * Decides from a parsed address whether a download may come from it: any host over HTTPS,
 * otherwise only one that names this machine. No name is resolved, so the spelling alone decides.
 */
#include "updater/download/url_policy.h"

#include <charconv>
#include <ranges>
#include <string>

#include "common/strings.h"

namespace qorvel::updater {
namespace {

// Only the plain dotted form counts; any other spelling of an address is simply not loopback here.
bool isLoopbackIpv4(std::string_view host) {
    int parts = 0;
    int first = -1;
    for (const auto part : std::views::split(host, '.')) {
        const std::string_view digits(part.begin(), part.end());
        int value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // from_chars stops without an error at the first character it can't use, so comparing the
        // ends is what refuses "1a". "127.1" gets past this test but fails the count of four
        // below.
        const bool plain = !digits.empty() && digits.size() <= 3 && error == std::errc{} &&
                           end == digits.data() + digits.size() && value <= 255;
        if (!plain) {
            return false;
        }
        if (parts == 0) {
            first = value;
        }
        ++parts;
    }
    return parts == 4 && first == 127;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
    return isLoopbackIpv4(host) || host == "::1" || equalsIgnoreAsciiCase(host, "localhost");
}

Status checkDownloadSource(const http::Url& url) {
    if (url.secure() || isLoopbackHost(url.host)) {
        return {};
    }
    return fail("下载地址不安全 (只允许 HTTPS 或本机地址): " + url.text());
}

}  // namespace qorvel::updater
