/*
 * Checks how a request is made ready for sending and how a redirect turns one prepared request
 * into the next. The redirect tests first pass their request through prepareRequest and hand the
 * result to followRedirect with a status, the answer's headers, a policy and the number of
 * redirects already followed. That call has three outcomes: an error, an empty optional when the
 * answer itself is final, or the request for the next hop.
 */
#include "platform/http/prepared_request.h"

#include <gtest/gtest.h>

namespace qorvel::http {
namespace {

Request post(std::string url, Headers headers, std::string body) {
    Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = std::move(body);
    return request;
}

TEST(PrepareRequest, KeepsHeadersInOrderAndParsesTheAddress) {
    const Headers headers = {{"Host", "127.0.0.1:58890"},
                             {"User-Agent", "Mozilla/5.0"},
                             {"Content-Length", "2"},
                             {"Sec-Ch-Ua", "\"Google Chrome\";v=\"135\""},
                             {"Accept", "*/*"}};
    // The given Content-Length of 2 agrees with the body "{}", so it is kept in its place among
    // the other headers.
    const auto prepared = prepareRequest(post("http://127.0.0.1:58890/version", headers, "{}"));
    ASSERT_TRUE(prepared) << prepared.error().text();
    EXPECT_EQ(prepared->headers, headers);
    EXPECT_EQ(prepared->url.target, "/version");
    EXPECT_EQ(prepared->body, "{}");
}

TEST(PrepareRequest, RefusesRequestsThatWouldBreakOnTheWire) {
    // Each request has a single defect. The length cases declare 1 for a two-byte body and 2 for
    // an empty one, the latter in lower case because header names match in any case. Port 99999 is
    // above the limit of 65535.
    const std::pair<const char*, Request> cases[] = {
        {"header injection", post("http://h/", {{"X-A", "1\r\nX-B: 2"}}, "")},
        {"bare line feed", post("http://h/", {{"X-A", "1\nX-B: 2"}}, "")},
        {"space in name", post("http://h/", {{"X A", "1"}}, "")},
        {"empty name", post("http://h/", {{"", "1"}}, "")},
        {"non-ASCII value", post("http://h/", {{"X-A", "值"}}, "")},
        {"short Content-Length", post("http://h/", {{"Content-Length", "1"}}, "{}")},
        {"Content-Length without body", post("http://h/", {{"content-length", "2"}}, "")},
        {"bad address", post("http://h:99999/", {}, "")},
    };
    for (const auto& [what, request] : cases) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(prepareRequest(request));
    }
    Request badMethod;
    // The spaces and the line break would end the request line early and let the method supply its
    // own target.
    badMethod.method = "GET /x HTTP/1.1\r\n";
    badMethod.url = "http://h/";
    EXPECT_FALSE(prepareRequest(badMethod));
}

Headers location(std::string value) {
    return {{"Location", std::move(value)}};
}

PreparedRequest prepared(const Request& request) {
    auto result = prepareRequest(request);
    // ASSERT_TRUE can't be used in a function that returns a value, so a failure is only recorded
    // here. Callers must pass a request that can be prepared.
    EXPECT_TRUE(result) << result.error().text();
    return *result;
}

struct RedirectCase {
    int status;
    const char* method;
    const char* expectedMethod;
    bool keepsBody;
};

TEST(FollowRedirect, ChangesMethodAndBodyAsBrowsersAndGoDo) {
    // 301, 302 and 303 turn POST into GET and drop the body, while 307 and 308 keep both. HEAD
    // stays HEAD on a 303. In the last row the method stays GET, yet the body still goes.
    const RedirectCase cases[] = {
        {301, "POST", "GET", false},  {302, "POST", "GET", false}, {303, "POST", "GET", false},
        {303, "HEAD", "HEAD", false}, {303, "PUT", "GET", false},  {307, "POST", "POST", true},
        {308, "PUT", "PUT", true},    {302, "GET", "GET", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
        Request request = post(
            "http://h:81/a/b",
            {{"Host", "h:81"}, {"Content-Type", "text/plain"}, {"Content-Length", "4"}, {"X", "1"}}, "body");
        request.method = c.method;
        // The relative address replaces the last segment of /a/b, which gives /a/c?d=1.
        const auto next = followRedirect(prepared(request), c.status, location("c?d=1"), {}, 0);
        // The first check is for an error, the second for an empty optional; both must pass before
        // the double dereference below.
        ASSERT_TRUE(next && *next);
        const PreparedRequest& hop = **next;
        EXPECT_EQ(hop.url.text(), "http://h:81/a/c?d=1");
        EXPECT_EQ(hop.method, c.expectedMethod);
        EXPECT_EQ(hop.body, c.keepsBody ? "body" : "");
        const Headers keptBody = {
            {"Host", "h:81"}, {"Content-Type", "text/plain"}, {"Content-Length", "4"}, {"X", "1"}};
        // Content-Type and Content-Length describe the body and leave with it. A remaining length
        // of 4 would contradict the empty body.
        const Headers droppedBody = {{"Host", "h:81"}, {"X", "1"}};
        EXPECT_EQ(hop.headers, c.keepsBody ? keptBody : droppedBody);
    }
}

TEST(FollowRedirect, MovesHostAndDropsCredentialsForAnotherHost) {
    Request request;
    request.url = "http://a.example/x";
    request.headers = {
        {"Host", "a.example"}, {"Authorization", "Bearer t"}, {"Cookie", "c=1"}, {"Accept", "*/*"}};
    // Scheme and port change but the host name doesn't, so Authorization and Cookie stay and all 4
    // headers remain. Host gains :8443 because that isn't the default port of https.
    const auto sameHost = followRedirect(prepared(request), 302, location("https://a.example:8443/y"), {}, 0);
    ASSERT_TRUE(sameHost && *sameHost);
    EXPECT_EQ((*sameHost)->headers.front(), (Header{"Host", "a.example:8443"}));
    EXPECT_EQ((*sameHost)->headers.size(), 4U);

    const auto otherHost = followRedirect(prepared(request), 302, location("http://b.example/y"), {}, 0);
    ASSERT_TRUE(otherHost && *otherHost);
    // Another host name costs the request both credential headers. Host carries no port, since 80
    // is the default for http.
    EXPECT_EQ((*otherHost)->headers, (Headers{{"Host", "b.example"}, {"Accept", "*/*"}}));
}

// With the star, EXPECT_FALSE looks for an empty optional inside a successful result; without it,
// for an error.
TEST(FollowRedirect, FinalAnswersAndPolicyLimits) {
    Request request;
    request.url = "https://h/a";
    const PreparedRequest current = prepared(request);

    // Not redirects, or redirects that can't be followed: the answer itself is the response.
    EXPECT_FALSE(*followRedirect(current, 200, location("/b"), {}, 0));
    EXPECT_FALSE(*followRedirect(current, 304, location("/b"), {}, 0));
    EXPECT_FALSE(*followRedirect(current, 300, location("/b"), {}, 0));
    EXPECT_FALSE(*followRedirect(current, 302, {}, {}, 0));
    EXPECT_FALSE(*followRedirect(current, 302, location("/b"), {.follow = false}, 0));

    // With a limit of 3, two redirects already followed still allow a third; with three behind it
    // the next one is an error, not a final answer.
    EXPECT_TRUE(*followRedirect(current, 302, location("/b"), {.maxRedirects = 3}, 2));
    const auto tooMany = followRedirect(current, 302, location("/b"), {.maxRedirects = 3}, 3);
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error().text(), "重定向次数过多 (超过 3 次)");

    // The current address is https, so a step down to http is refused unless the policy permits
    // it. An ftp target is refused under the default policy as well.
    EXPECT_FALSE(followRedirect(current, 302, location("http://h/b"), {}, 0));
    EXPECT_TRUE(*followRedirect(current, 302, location("http://h/b"), {.refuseHttpsToHttp = false}, 0));
    EXPECT_FALSE(followRedirect(current, 302, location("ftp://h/b"), {}, 0));

    // The check gets the resolved target: "/b" reaches it with host h taken from the current
    // address. Its own error comes back to the caller unchanged.
    const RedirectPolicy onlyHostH{.checkTarget = [](const Url& target) -> Status {
        return target.host == "h" ? Status{} : fail("不允许的地址 " + target.text());
    }};
    EXPECT_TRUE(*followRedirect(current, 302, location("/b"), onlyHostH, 0));
    const auto refused = followRedirect(current, 302, location("https://g/b"), onlyHostH, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "不允许的地址 https://g/b");
}

}  // namespace
}  // namespace qorvel::http
