/*
 * Checks the parsing of a response's status line and headers, and the rules for when a
 * Content-Length counts. Lengths that can't be used come out as no length, while a bad status line
 * fails the whole head.
 */
#include "platform/http/response_head.h"

#include <gtest/gtest.h>

namespace qorvel::http {
namespace {

TEST(ResponseHead, ReadsStatusLineAndHeadersAsSent) {
    // The value of X-Two loses its outer spaces but keeps its inner colon: only the first colon
    // ends the name.
    const auto head = parseResponseHead(
        "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nX-Two:  a: b \r\nContent-Length: 12\r\n\r\n");
    ASSERT_TRUE(head) << head.error().text();
    EXPECT_EQ(head->status, 404);
    EXPECT_EQ(head->statusLine, "404 Not Found");
    EXPECT_EQ(head->headers,
              (Headers{{"Content-Type", "text/html"}, {"X-Two", "a: b"}, {"Content-Length", "12"}}));
    EXPECT_EQ(head->contentLength, 12U);
    EXPECT_EQ(findHeader(head->headers, "content-TYPE"), "text/html");
    EXPECT_EQ(findHeader(head->headers, "Location"), std::nullopt);
}

TEST(ResponseHead, StatusLineWithoutReasonOrWithOddSpacing) {
    EXPECT_EQ(parseResponseHead("HTTP/1.1 200\r\n\r\n")->statusLine, "200");
    // A bare line feed also ends the line, and the double space in the phrase is kept as sent.
    EXPECT_EQ(parseResponseHead("HTTP/1.0 503 Service  Unavailable\n")->statusLine,
              "503 Service  Unavailable");
    // The status needs exactly three digits, so 20 and 2000 both fail, as does a protocol name
    // other than HTTP.
    for (const char* bad : {"", "HTTP/1.1\r\n", "HTTP/1.1 20\r\n", "HTTP/1.1 2000 OK\r\n", "ICY 200 OK\r\n",
                            "HTTP/1.1 abc\r\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseResponseHead(bad));
    }
}

TEST(ResponseHead, DeclaredLength) {
    // 5000000000 needs more than 32 bits and must come through whole. Transfer-Encoding overrides
    // a length that stands beside it, and the last number is too large for 64 bits.
    const std::pair<Headers, std::optional<std::uint64_t>> cases[] = {
        {{{"Content-Length", "0"}}, 0},
        {{{"content-length", "5000000000"}}, 5000000000ULL},
        {{}, std::nullopt},
        {{{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}}, std::nullopt},
        {{{"Content-Length", "-1"}}, std::nullopt},
        {{{"Content-Length", "1e3"}}, std::nullopt},
        {{{"Content-Length", "99999999999999999999999"}}, std::nullopt},
    };
    for (const auto& [headers, expected] : cases) {
        EXPECT_EQ(declaredContentLength(headers), expected);
    }
}

}  // namespace
}  // namespace qorvel::http
