/*
 * Parses the raw head of a response into status, headers and body length. nextLine() eats the text
 * line by line, first the status line, then the headers, and declaredContentLength() runs once all
 * headers are collected. The results are copies, so the raw text may go away afterwards.
 */
#include "platform/http/response_head.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace qorvel::http {
namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Takes the next line off `rest`, without its line break.
std::string_view nextLine(std::string_view& rest) {
    // Both minimums serve a last line without '\n': it is taken whole and `rest` becomes empty.
    const auto end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line;
}

bool parseDecimal(std::string_view text, std::uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits that fit 64 bits; "12a", "-5" and an overflowing number fail.
    // `value` may have been written even then, so use it only on true.
    return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

Result<ResponseHead> parseResponseHead(std::string_view raw) {
    const std::string_view statusLine = nextLine(raw);
    const auto space = statusLine.find(' ');
    ResponseHead head;
    if (!statusLine.starts_with("HTTP/") || space == std::string_view::npos) {
        return fail("响应状态行无效 (" + std::string(statusLine) + ")");
    }
    head.statusLine = trim(statusLine.substr(space + 1));
    std::uint64_t status = 0;
    // "HTTP/1.1 404 Not Found" leaves "404 Not Found" and gives 404. "404" alone passes, "4040"
    // does not, as a blank must follow the three digits.
    if (head.statusLine.size() < 3 || !parseDecimal(std::string_view(head.statusLine).substr(0, 3), status) ||
        (head.statusLine.size() > 3 && head.statusLine[3] != ' ')) {
        return fail("响应状态行无效 (" + std::string(statusLine) + ")");
    }
    head.status = static_cast<int>(status);
    while (!raw.empty()) {
        const std::string_view line = nextLine(raw);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            head.headers.push_back(
                {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
        }
    }
    head.contentLength = declaredContentLength(head.headers);
    return head;
}

std::optional<std::uint64_t> declaredContentLength(const Headers& headers) {
    const auto length = findHeader(headers, "Content-Length");
    std::uint64_t value = 0;
    // Without a usable length the result is nothing, not 0, since 0 would claim an empty body.
    if (findHeader(headers, "Transfer-Encoding") || !length || !parseDecimal(*length, value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace qorvel::http
