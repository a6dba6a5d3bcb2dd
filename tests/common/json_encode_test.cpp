/*
 * Checks the text that json::encode and json::encodeString write. Command carries its own
 * jsonFields table, which gives each member's key and its rule for an empty value; Envelope,
 * Release and Kinds come from the shared test header. The tests compare exact text, so key order
 * and the lack of spaces are part of the result, and the last one sends a record back through
 * json::decode.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_test_records.h"

namespace qorvel::jsontest {
namespace {

// Declared out of alphabetical order, with every option.
struct Command {
    std::string cmd;
    std::string name;
    std::int64_t count = 0;
    bool enable = false;
    std::vector<std::string> tags;
    std::vector<std::string> extras;
    std::vector<Release> releases;
    // The order of this tuple sets the order of the keys. An empty list shows the three rules:
    // tags, without an option, is written as [], extras with nullWhenEmpty as null, and releases
    // with omitEmpty is left out.
    static constexpr auto jsonFields =
        std::tuple{json::field("cmd", &Command::cmd),
                   json::field("name", &Command::name, json::omitEmpty),
                   json::field("count", &Command::count, json::omitEmpty),
                   json::field("enable", &Command::enable, json::omitEmpty),
                   json::field("tags", &Command::tags),
                   json::field("extras", &Command::extras, json::nullWhenEmpty),
                   json::field("releases", &Command::releases, json::omitEmpty)};
};

TEST(JsonEncode, WritesFieldsInDeclaredOrderWithTheirEmptyRules) {
    Command command;
    command.cmd = "disableall";
    // An empty name, a count of 0 and an enable of false all count as empty and drop out.
    EXPECT_EQ(json::encode(command), R"({"cmd":"disableall","tags":[],"extras":null})");

    command.cmd = "enable";
    command.name = "qorvel_wps_ai";
    command.count = -3;
    command.enable = true;
    command.tags = {"a"};
    // The empty rule looks at the list, not its entries: the "" inside is still written.
    command.extras = {"b", ""};
    command.releases = {Release{"v1", ""}};
    EXPECT_EQ(json::encode(command),
              R"({"cmd":"enable","name":"qorvel_wps_ai","count":-3,"enable":true,"tags":["a"],)"
              R"("extras":["b",""],"releases":[{"version":"v1","download_url":""}]})");
}

TEST(JsonEncode, WritesNestedRecordsAndTopLevelLists) {
    const Envelope envelope{200, "ok", Release{"v2", "https://x/a.zip"}};
    EXPECT_EQ(json::encode(envelope),
              R"({"code":200,"message":"ok","data":{"version":"v2","download_url":"https://x/a.zip"}})");
    EXPECT_EQ(json::encode(std::vector<std::string>{"a", "b"}), R"(["a","b"])");
    EXPECT_EQ(json::encode(std::vector<Release>{}), "[]");
}

TEST(JsonEncode, EscapesMarkupControlCharactersAndBadUtf8InStrings) {
    const struct {
        std::string text;
        std::string encoded;
    } cases[] = {
        {"", R"("")"},
        {R"(<customUI a="b">&amp;</customUI>)",
         R"("\u003ccustomUI a=\"b\"\u003e\u0026amp;\u003c/customUI\u003e")"},
        {"C:\\dir\\file", R"("C:\\dir\\file")"},
        {"tab\tline\ncr\r\x01\x1f\x7f", R"("tab\tline\ncr\r\u0001\u001f)"
                                        "\x7f\""},
        {"中文 ✓", "\"中文 ✓\""},  // non-ASCII stays as UTF-8
        {"a\xFF"
         "b\xE4\xB8",
         "\"a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {std::string("nul\0", 4), R"("nul\u0000")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::encodeString(c.text), c.encoded) << c.text;
        // The same text as a record's field must be escaped the same way.
        EXPECT_EQ(json::encode(Release{c.text, ""}), R"({"version":)" + c.encoded + R"(,"download_url":""})")
            << c.text;
    }
}

TEST(JsonEncode, RoundTripsThroughTheDecoder) {
    const Kinds kinds{-5, 58890, true, {"<a>", "b&c"}, {Release{"v1", "u"}, Release{}}};
    const auto decoded = json::decode<Kinds>(json::encode(kinds));
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->small, kinds.small);
    EXPECT_EQ(decoded->port, kinds.port);
    EXPECT_EQ(decoded->flag, kinds.flag);
    // The markup characters were escaped on the way out, so equal tags show that decoding restores
    // them.
    EXPECT_EQ(decoded->tags, kinds.tags);
    ASSERT_EQ(decoded->releases.size(), 2U);
    EXPECT_EQ(decoded->releases[0].downloadUrl, "u");
}

}  // namespace
}  // namespace qorvel::jsontest
