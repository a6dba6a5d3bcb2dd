/*
 * Feeds JSON texts to the decoder and checks the records it fills or the error it gives.
 * json::decode takes a body that holds one value and nothing else, json::decodeFirstValue ignores
 * what follows the first value, and both return either the record or an Error. The target records,
 * Envelope, Kinds and Share, come from the shared test header. Several tests walk a table of
 * bodies and print the body with a failure, which tells the cases apart.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_test_records.h"

namespace qorvel::jsontest {
namespace {

// A field that is absent or null keeps its empty value, here 0 or "". Keys match whatever their
// case and are applied in document order: for code 1, Code 2, code 3 the result is 3, while
// merging the two code keys at their first place would leave Code's 2 as the last.
TEST(JsonDecode, AppliesTheMatchingRules) {
    const struct {
        std::string body;
        std::int64_t code;
        std::string message;
        std::string version;
    } cases[] = {
        {R"({"code":200,"message":"ok","data":{"version":"v1"}})", 200, "ok", "v1"},
        {R"({"CODE":200,"Message":"ok","DATA":{"VeRsIoN":"v1"}})", 200, "ok", "v1"},
        {R"({"code":1,"Code":2})", 2, "", ""},  // the later key wins whatever its case
        {R"({"Code":1,"code":2,"CODE":3})", 3, "", ""},
        {R"({"code":1,"Code":2,"code":3})", 3, "", ""},  // document order, not first-seen order
        {R"({"version":"v9","download_url":"u","extra":[1.5,{"x":null}]})", 0, "", ""},  // unknown keys
        {R"({"code":null,"message":null,"data":null})", 0, "", ""},
        {R"({"data":{"version":null}})", 0, "", ""},
        {"null", 0, "", ""},
        {" \r\n\t{\"code\":5} \r\n\t", 5, "", ""},  // white space around the value
        {R"({"code":-0})", 0, "", ""},
        {R"({"code":9223372036854775807})", std::numeric_limits<std::int64_t>::max(), "", ""},
        {R"({"code":-9223372036854775808})", std::numeric_limits<std::int64_t>::min(), "", ""},
        {R"({"message":"\u4e2d\n\"<&>"})", 0, "中\n\"<&>", ""},
        {"{\"message\":\"a\xFF\xC0\\\" b\"}", 0, "a\xEF\xBF\xBD\xEF\xBF\xBD\" b", ""},  // bad UTF-8 → U+FFFD
        // Lone surrogate escapes → U+FFFD; a pair stays one character; an escaped backslash is no escape.
        {R"({"message":"\ud800a\udc00\ud83d\ude00\ud800\ud83d\ude00\\ud800\ud83d"})", 0,
         "\xEF\xBF\xBD"
         "a\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD\xF0\x9F\x98\x80\\ud800\xEF\xBF\xBD",
         ""},
        // An unknown key's numbers only have to be JSON, whatever their size.
        {R"({"code":5,"extra":[1e400,-1E+400,)" + std::string(400, '9') + "]}", 5, "", ""},
    };
    for (const auto& c : cases) {
        const auto decoded = json::decode<Envelope>(c.body);
        ASSERT_TRUE(decoded) << c.body << ": " << decoded.error().text();
        EXPECT_EQ(decoded->code, c.code) << c.body;
        EXPECT_EQ(decoded->message, c.message) << c.body;
        // In the unknown-keys case version stands at the top level, so it must not reach
        // data.version.
        EXPECT_EQ(decoded->data.version, c.version) << c.body;
    }
}

// One bad value fails the body, and the text names the fields from the outside in, as in data,
// then version. Integers past the limits give two texts: 9223372036854775808 is reported as out of
// range, while -9223372036854775809 and 1e400 are reported as decimals, like 200.0 and 1e2.
TEST(JsonDecode, FailsTheWholeBodyOnAWrongType) {
    const struct {
        std::string body;
        std::string error;
    } cases[] = {
        {"", "不是有效的 JSON"},
        {"   ", "不是有效的 JSON"},
        {"<html><body>502 Bad Gateway</body></html>", "不是有效的 JSON"},
        // Only white space may follow the value, and nothing may come before it.
        {R"({"code":5} trailing garbage {)", "不是有效的 JSON"},
        {R"({"code":5}{"code":6})", "不是有效的 JSON"},
        {R"({"code":200,"data":{"version":"v9"}}<!--x-->)", "不是有效的 JSON"},
        {"null x", "不是有效的 JSON"},
        {"\xEF\xBB\xBF{\"code\":5}", "不是有效的 JSON"},
        {R"({"code":1)", "不是有效的 JSON"},
        {R"({"code":1,})", "不是有效的 JSON"},
        {R"({"code":200.0})", "字段 \"code\": 需要整数，得到小数"},
        {R"({"code":1e2})", "字段 \"code\": 需要整数，得到小数"},
        {R"({"code":9223372036854775808})", "字段 \"code\": 整数超出范围: 9223372036854775808"},
        {R"({"code":-9223372036854775809})", "字段 \"code\": 需要整数，得到小数"},
        {R"({"code":1e400})", "字段 \"code\": 需要整数，得到小数"},
        {R"({"code":"200"})", "字段 \"code\": 需要整数，得到文本"},
        {R"({"code":true})", "字段 \"code\": 需要整数，得到布尔值"},
        {R"({"message":5})", "字段 \"message\": 需要文本，得到整数"},
        {R"({"message":["a"]})", "字段 \"message\": 需要文本，得到数组"},
        {R"({"data":"v1"})", "字段 \"data\": 需要对象，得到文本"},
        {R"({"data":[]})", "字段 \"data\": 需要对象，得到数组"},
        {R"({"data":{"version":1}})", "字段 \"data\": 字段 \"version\": 需要文本，得到整数"},
        {R"({"code":"x","code":1})", "字段 \"code\": 需要整数，得到文本"},  // overwritten, still checked
        {R"([{"code":1}])", "需要对象，得到数组"},
        {R"("text")", "需要对象，得到文本"},
    };
    for (const auto& c : cases) {
        const auto decoded = json::decode<Envelope>(c.body);
        ASSERT_FALSE(decoded) << c.body;
        // Only the start is compared, so further detail after the listed text is accepted.
        EXPECT_TRUE(decoded.error().text().starts_with(c.error)) << c.body << ": " << decoded.error().text();
    }
}

TEST(JsonDecode, FirstValueIgnoresWhatFollowsButNotAByteOrderMark) {
    // The first two bodies fail in json::decode because of the text after the value; here that
    // text is ignored.
    for (const std::string body :
         {R"({"code":5} trailing garbage {)", R"({"code":5}{"code":6})", "{\"code\":5} "}) {
        const auto decoded = json::decodeFirstValue<Envelope>(body);
        ASSERT_TRUE(decoded) << body << ": " << decoded.error().text();
        EXPECT_EQ(decoded->code, 5) << body;
    }
    // What stands before the value still counts, and so does its type: code given as text fails
    // although the rest is ignored.
    for (const std::string body : {"\xEF\xBB\xBF{\"code\":5}", "", "x {\"code\":5}", R"({"code":"5"} x)"}) {
        EXPECT_FALSE(json::decodeFirstValue<Envelope>(body)) << body;
    }
}

// A number out of range fails instead of wrapping: small accepts -2147483648 and refuses
// 2147483648, port accepts 65535 and refuses 65536 and -1. A flag takes neither 1 nor "true", and
// a list takes null entries but refuses one of a wrong type.
TEST(JsonDecode, ChecksEveryFieldKind) {
    const struct {
        std::string body;
        bool ok;
    } cases[] = {
        {R"({"small":-2147483648,"port":65535,"flag":true})", true},
        {R"({"small":2147483648})", false},
        {R"({"port":-1})", false},
        {R"({"port":65536})", false},
        {R"({"flag":"true"})", false},
        {R"({"flag":1})", false},
        {R"({"tags":["a",null,"b"]})", true},
        {R"({"tags":"a"})", false},
        {R"({"tags":{"0":"a"}})", false},
        {R"({"tags":["a",1]})", false},
        {R"({"releases":[{"version":"a"},null]})", true},
        {R"({"releases":[{"version":"a"},"b"]})", false},
        {R"({"releases":{"version":"a"}})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::decode<Kinds>(c.body).has_value(), c.ok) << c.body;
    }
    const auto kinds = json::decode<Kinds>(
        R"({"small":-7,"port":9566,"flag":true,"tags":["a",null,"b"],"releases":[{"VERSION":"v2"},null]})");
    ASSERT_TRUE(kinds) << kinds.error().text();
    EXPECT_EQ(kinds->small, -7);
    EXPECT_EQ(kinds->port, 9566);
    EXPECT_TRUE(kinds->flag);
    // A null entry becomes an empty one and keeps its place, so the list still has three entries.
    EXPECT_EQ(kinds->tags, (std::vector<std::string>{"a", "", "b"}));
    ASSERT_EQ(kinds->releases.size(), 2U);
    EXPECT_EQ(kinds->releases[0].version, "v2");
    EXPECT_EQ(kinds->releases[1].version, "");
}

// What a share listing looks like on the wire: indented, CRLF line ends, an entry with a null path.
TEST(JsonDecode, ReadsAListOfRecords) {
    const std::string listing =
        "[\r\n    {\r\n        \"Name\":  \"ADMIN$\",\r\n        \"Path\":  \"C:\\\\Windows\"\r\n    },\r\n"
        "    {\r\n        \"Name\":  \"IPC$\",\r\n        \"Path\":  null\r\n    },\r\n"
        "    {\r\n        \"name\":  \"publicShare\",\r\n        \"path\":  \"D:\\\\\xB9\xB2\xCF\xED\"\r\n   "
        " }\r\n]\r\n";
    // The third entry has lower-case keys, and the line end after the closing bracket counts as
    // white space.
    const auto shares = json::decode<std::vector<Share>>(listing);
    ASSERT_TRUE(shares) << shares.error().text();
    ASSERT_EQ(shares->size(), 3U);
    EXPECT_EQ((*shares)[0].path, "C:\\Windows");
    EXPECT_EQ((*shares)[1].path, "");
    EXPECT_EQ((*shares)[2].name, "publicShare");
    // None of the four bytes B9 B2 CF ED is valid UTF-8 where it stands, so each gives a
    // replacement character of its own.
    EXPECT_EQ((*shares)[2].path,
              "D:\\\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // GBK bytes replaced
}

TEST(JsonDecode, ListTargetsTakeNullAndRefuseOtherValues) {
    // The fallback has one entry, so a failed decode would give size 1 and could not pass as an
    // empty list.
    EXPECT_EQ(json::decode<std::vector<Share>>("null").value_or(std::vector<Share>(1)).size(), 0U);
    EXPECT_EQ(json::decode<std::vector<Share>>("[]").value_or(std::vector<Share>(1)).size(), 0U);
    EXPECT_EQ(json::decode<std::vector<std::string>>(R"(["a","b"])").value_or(std::vector<std::string>{}),
              (std::vector<std::string>{"a", "b"}));

    // A single record is not taken as a list of one.
    for (const std::string body : {"", " \n", R"({"Name":"publicShare","Path":"C:\\s"})", R"("x")"}) {
        EXPECT_FALSE(json::decode<std::vector<Share>>(body)) << body;
    }
    // The error counts entries from 1, so the bad one at index 1 is reported as the second.
    const auto wrongEntry = json::decode<std::vector<Share>>(R"([{"Name":"a"},{"Name":1}])");
    ASSERT_FALSE(wrongEntry);
    EXPECT_EQ(wrongEntry.error().text(), "第 2 项: 字段 \"Name\": 需要文本，得到整数");
}

TEST(JsonDecode, DeepNestingInIgnoredKeysDoesNotExhaustTheStack) {
    // At 100000 levels, a parser or destructor that calls itself once per level could run out of
    // stack, even for a key that is ignored.
    const std::string deep =
        R"({"code":7,"extra":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    const auto decoded = json::decode<Envelope>(deep);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->code, 7);
}

}  // namespace
}  // namespace qorvel::jsontest
