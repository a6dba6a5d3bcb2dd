/*
 * Checks how an address is split into scheme, host, port and target, how it is written back, and
 * how a reference is resolved against a base address. Parsing normalizes: what it yields can go
 * into a request line as it is. Resolving starts from a parsed base and gives another parsed
 * address, which the tests compare through text().
 */
#include "platform/http/url.h"

#include <gtest/gtest.h>

namespace qorvel::http {
namespace {

struct ParseCase {
    const char* text;
    const char* scheme;
    const char* host;
    std::uint16_t port;
    const char* target;
};

TEST(Url, ParsesAbsoluteAddresses) {
    // Scheme and host become lower case, while the path keeps its case. A missing or empty port
    // becomes 80 or 443 by scheme, an empty path becomes "/", and the fragment is dropped. Each
    // byte of a non-ASCII character's UTF-8 form is escaped, so one Chinese character gives three
    // escapes; existing ones such as %20 aren't escaped again.
    const ParseCase cases[] = {
        {"http://127.0.0.1:9567/read/path", "http", "127.0.0.1", 9567, "/read/path"},
        {"HTTPS://Update.Example.com/api/apps/update?app_id=1", "https", "update.example.com", 443,
         "/api/apps/update?app_id=1"},
        {"http://example.com", "http", "example.com", 80, "/"},
        {"http://example.com?x=1", "http", "example.com", 80, "/?x=1"},
        {"https://example.com:/a#frag", "https", "example.com", 443, "/a"},
        {"http://[::1]:8080/a", "http", "::1", 8080, "/a"},
        {"https://cdn.example.com/发布/a b.zip", "https", "cdn.example.com", 443,
         "/%E5%8F%91%E5%B8%83/a%20b.zip"},
        {"http://h/a%20b?q=%26", "http", "h", 80, "/a%20b?q=%26"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = parseUrl(c.text);
        ASSERT_TRUE(url) << url.error().text();
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->target, c.target);
    }
}

TEST(Url, RefusesWhatItCannotSendSafely) {
    // Ports 0 and 65536 lie just outside the valid range of 1 to 65535. Control characters are
    // refused rather than escaped, unlike the spaces in a path above.
    for (const char* text : {"", "example.com/a", "ftp://example.com/", "file:///C:/x", "http:/example.com",
                             "http://", "http://user:pw@example.com/", "http://exa mple.com/", "http://h:0/",
                             "http://h:65536/", "http://h:8x/", "http://h:-1/", "http://[::1/", "http://[]/",
                             "http://h/a\r\nX-Injected: 1", "http://h/\x7f"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseUrl(text));
    }
}

TEST(Url, AuthorityLeavesOutTheDefaultPort) {
    EXPECT_EQ(parseUrl("http://127.0.0.1:58890/version")->authority(), "127.0.0.1:58890");
    // Whether 443 is left out depends on the scheme: it is the default for https but must be
    // written for http.
    EXPECT_EQ(parseUrl("https://h:443/")->authority(), "h");
    EXPECT_EQ(parseUrl("http://h:443/")->authority(), "h:443");
    // The host is stored without brackets, so text() has to put them back around an IPv6 address.
    EXPECT_EQ(parseUrl("http://[::1]:81/x")->text(), "http://[::1]:81/x");
}

// The examples of RFC 3986 section 5.4 that stay within http, against its base address.
TEST(Url, ResolvesReferencesAsRfc3986Does) {
    const auto base = parseUrl("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    // A relative path replaces what follows the last slash of /b/c/d;p, so "g" gives /b/c/g and
    // "../g" gives /b/g. Going up past the root stays at the root, as "../../../g" shows. An empty
    // reference or a lone fragment keeps path and query, "?y" replaces just the query, and dots
    // inside a query are left alone.
    const std::pair<const char*, const char*> cases[] = {
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g/"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"https://other:8443/x", "https://other:8443/x"},
    };
    for (const auto& [reference, expected] : cases) {
        SCOPED_TRACE(reference);
        const auto resolved = resolveUrl(*base, reference);
        ASSERT_TRUE(resolved) << resolved.error().text();
        EXPECT_EQ(resolved->text(), expected);
    }
}

TEST(Url, ResolvingKeepsTheBasePortAndRefusesOtherSchemes) {
    const auto base = parseUrl("https://[::1]:8443/dir/file");
    ASSERT_TRUE(base);
    // Only "file" is replaced; scheme, bracketed host and port 8443 come from the base.
    EXPECT_EQ(resolveUrl(*base, "next")->text(), "https://[::1]:8443/dir/next");
    // A reference with its own scheme or a line break must pass the same rules as a parsed
    // address.
    EXPECT_FALSE(resolveUrl(*base, "ftp://h/x"));
    EXPECT_FALSE(resolveUrl(*base, "/a\nb"));
}

}  // namespace
}  // namespace qorvel::http
