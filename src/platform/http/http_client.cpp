/*
 * Serves a response body through one counted path and finds headers by name. readAll() collects
 * through streamTo(), which loops over read(), and read() is what calls the transport's
 * readSome(). Because every byte passes read(), a body shorter than its declared length is noticed
 * whichever of the three a caller uses.
 */
#include "platform/http/http_client.h"

#include <algorithm>
#include <vector>

#include "common/strings.h"

namespace qorvel::http {
namespace {

// HEAD answers and 1xx, 204 and 304 carry no body whatever length they declare.
bool hasBody(const ResponseHead& head, std::string_view method) {
    // Without this, a HEAD answer that declares 5000 bytes would look cut short to read().
    return method != "HEAD" && head.status >= 200 && head.status != 204 && head.status != 304;
}

// A declared length is no promise; a reservation for it stays modest.
constexpr std::uint64_t maxReservation = std::uint64_t{64} * 1024 * 1024;

}  // namespace

// The view points into `headers`, so it lasts only while that list lives unchanged.
std::optional<std::string_view> findHeader(const Headers& headers, std::string_view name) {
    const auto found = std::find_if(headers.begin(), headers.end(), [&](const Header& header) {
        return equalsIgnoreAsciiCase(header.name, name);
    });
    if (found == headers.end()) {
        return std::nullopt;
    }
    return found->value;
}

// head_ is declared before bodyExpected_, so hasBody() sees the filled member and not the
// moved-from parameter.
Response::Response(ResponseHead head, std::string_view method)
    : head_(std::move(head)), bodyExpected_(hasBody(head_, method)) {}

Result<std::size_t> Response::read(std::span<char> buffer) {
    if (buffer.empty()) {
        return fail("读取响应内容失败: 缓冲区为空");
    }
    if (!bodyExpected_) {
        return 0;
    }
    auto count = readSome(buffer);
    if (!count) {
        return count;
    }
    received_ += *count;
    // A shortfall shows only at the end: with 100 bytes declared and 60 received, the next count
    // of 0 becomes an error.
    if (*count == 0 && head_.contentLength && received_ < *head_.contentLength) {
        return fail("响应内容不完整 (收到 " + std::to_string(received_) + " 字节, 声明 " +
                    std::to_string(*head_.contentLength) + " 字节)");
    }
    return count;
}

Result<std::string> Response::readAll() {
    std::string body;
    body.reserve(static_cast<std::size_t>(std::min(head_.contentLength.value_or(0), maxReservation)));
    auto sink = [&body](std::string_view chunk) -> Status {
        body += chunk;
        return {};
    };
    if (auto streamed = streamTo(sink); !streamed) {
        return std::unexpected(streamed.error());
    }
    return body;
}

Status Response::streamTo(const BodySink& sink) {
    std::vector<char> buffer(chunkSize);
    while (true) {
        auto count = read(buffer);
        if (!count) {
            return std::unexpected(count.error());
        }
        if (*count == 0) {
            return {};
        }
        // The chunk is a view of the buffer that the next read overwrites; a sink that keeps the
        // bytes must copy them.
        if (auto taken = sink(std::string_view(buffer.data(), *count)); !taken) {
            return taken;
        }
    }
}

}  // namespace qorvel::http
