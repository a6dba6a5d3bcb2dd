/*
 * Runs a table of addresses through the URL parser and then the download source check, comparing
 * the verdict and, for refusals, the whole error text. Every address must parse, so a refusal
 * comes from the policy and not from the parser.
 */
#include "updater/download/url_policy.h"

#include <gtest/gtest.h>

namespace qorvel::updater {
namespace {

TEST(DownloadSource, HttpsAnywhereAndPlainHttpOnlyFromThisMachine) {
    // Over plain http, four decimal parts starting with 127, [::1] and localhost in any letter
    // case pass; other spellings of loopback and longer names that merely begin like it don't.
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://dl.qorvel.com/r.zip", true},
        {"https://203.0.113.7:8443/r.zip", true},
        {"http://127.0.0.1:8080/r.zip", true},
        {"http://127.254.0.3/r.zip", true},
        {"http://[::1]:9000/r.zip", true},
        {"http://localhost/r.zip", true},
        {"http://LocalHost:81/r.zip", true},
        {"http://dl.qorvel.com/r.zip", false},
        {"http://128.0.0.1/r.zip", false},
        {"http://127.0.0.1.evil.example/r.zip", false},
        {"http://localhost.evil.example/r.zip", false},
        {"http://127.0.0.256/r.zip", false},
        {"http://127.0.1/r.zip", false},
        {"http://0x7f.0.0.1/r.zip", false},
        {"http://2130706433/r.zip", false},
        {"http://0127.0.0.1/r.zip", false},
        {"http://[::ffff:127.0.0.1]/r.zip", false},
    };
    for (const auto& [text, allowed] : cases) {
        SCOPED_TRACE(text);
        const auto url = http::parseUrl(text);
        ASSERT_TRUE(url) << url.error().text();
        const Status checked = checkDownloadSource(*url);
        EXPECT_EQ(checked.has_value(), allowed);
        // error() may only be read when the check failed, so a wrongly allowed address stops at
        // the expectation above.
        if (!allowed && !checked) {
            EXPECT_EQ(checked.error().text(), "下载地址不安全 (只允许 HTTPS 或本机地址): " + url->text());
        }
    }
}

}  // namespace
}  // namespace qorvel::updater
