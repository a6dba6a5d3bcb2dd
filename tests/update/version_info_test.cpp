#include "update/version_info.h"

#include <gtest/gtest.h>

#include <string>

namespace qorvel::update {
namespace {

struct Comparison {
    const char* candidate;
    const char* current;
    bool newer;
};

TEST(VersionComparison, IsByteWiseWithTheShorterPrefixFirst) {
    const Comparison cases[] = {
        {"v0.2.0", "v0.1.3", true},
        {"v0.1.3", "v0.1.3", false},
        {"v0.1.3.1", "v0.1.3", true},  // a longer text with the same start sorts after
        {"v0.1.10", "v0.1.3", false},  // '1' < '3': no numeric reading
        {"V0.2.0", "v0.1.3", false},   // upper case sorts before lower case
        {"0.2.0", "v0.1.3", false},    // a digit sorts before a letter
        {"v0.1.2", "v0.1.3", false},
        {"v0.0.1", "", true},  // without a current version everything is newer
        {"", "", false},
        {"v0.1.3\xc3\xa9", "v0.1.3z", true},  // bytes compare unsigned: 0xC3 after 'z'
    };
    for (const Comparison& c : cases) {
        EXPECT_EQ(isNewer(c.candidate, c.current), c.newer) << c.candidate << " against " << c.current;
    }
}

TEST(AnswerDecoding, BareVersionInfoStandsInOnlyWhenTheEnvelopeFails) {
    // An object holding only a version is a valid envelope with code 0: no fallback.
    const auto envelope = decodeAnswer(R"({"version":"v0.2.0"})");
    ASSERT_TRUE(envelope.has_value());
    EXPECT_FALSE(envelope->bareVersionInfo);
    EXPECT_EQ(envelope->response.Code, 0);

    const auto bare = decodeAnswer(R"({"version":"v0.2.0","data":"x","download_url":"https://h/a.zip"})");
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(bare->bareVersionInfo);
    EXPECT_EQ(bare->response.Code, 200);
    EXPECT_EQ(bare->response.Message, "OK (Direct Parse)");
    EXPECT_EQ(bare->response.Data.DownloadURL, "https://h/a.zip");

    // A broken envelope without a version to fall back on reports the envelope's own error.
    const std::string body = R"({"code":"200","data":{"version":"v0.2.0"}})";
    const auto failed = decodeAnswer(body);
    ASSERT_FALSE(failed.has_value());
    ASSERT_NE(failed.error().cause(), nullptr);
    EXPECT_EQ(failed.error().cause()->text(), "字段 \"code\": 需要整数，得到文本");
    EXPECT_EQ(failed.error().text(),
              "解析版本信息JSON失败: 字段 \"code\": 需要整数，得到文本 (原始响应: " + body + ")");
}

}  // namespace
}  // namespace qorvel::update
