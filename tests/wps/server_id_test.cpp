/*
 * Tests how the server id is read from its file or made anew. Each case prepares a file in a
 * temporary folder, runs the initialisation and looks at the global id, the printed text and the
 * file left behind. The id is process-wide state that every initialisation overwrites, so the
 * helper copies it out at once. All but the last test use a predictable source of random bytes;
 * the last one uses the platform's own.
 */
#include "assistant/wps/server_id.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "fakes/log/log_recorder.h"
#include "platform/random.h"
#include "support/read_file.h"
#include "support/temp_folder.h"

namespace qorvel::wps {
namespace {

using qorvel::testing::readFile;

using ::testing::HasSubstr;

// The counter lives on between calls, so a second id made in the same process gets different bytes
// from the first. The sequence starts 11, 48, 85 and repeats after 256 bytes.
Status randomBytes(std::span<std::uint8_t> bytes) {
    static std::uint8_t next = 0;
    for (auto& byte : bytes) {
        // The sum is worked out as an int and cut to its low eight bits: for next = 7 it is 270,
        // which is stored as 14.
        byte = static_cast<std::uint8_t>(next * 37 + 11);
        ++next;
    }
    return {};
}

struct Loaded {
    std::string id;
    std::string printed;
};

// Reads the global only after the initialisation has returned, and copies it so that a later load
// cannot change an earlier result.
Loaded load(const std::filesystem::path& file) {
    ::testing::internal::CaptureStdout();
    initServerID(file, randomBytes);
    return {globalServerID, ::testing::internal::GetCapturedStdout()};
}

// std::regex: GoogleTest's own regular expressions on Windows know no character classes.
bool matches(const std::string& text, const std::string& pattern) {
    // The pattern has to cover the whole text, so a trailing newline or extra characters count as
    // no match.
    return std::regex_match(text, std::regex(pattern));
}

bool isGeneratedForm(const std::string& id) {
    // The third group must start with 4 and the fourth with 8, 9, a or b, as a version 4 UUID
    // requires. Upper-case digits are refused.
    return matches(id, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
}

struct StoredId {
    const char* content;
    const char* used;
};

TEST(ServerIdFile, AcceptedFormsAreUsedAsStoredAfterTrimmingAndTheFileStays) {
    // Reading is more lenient than generating: braces, a urn prefix in any case, missing dashes
    // and other version digits all pass. Only the surrounding white space is removed; the id is
    // otherwise used as written.
    const StoredId cases[] = {
        {" 5b3c1e9a-0f4d-4a7b-9c2e-1d2f3a4b5c6d \r\n", "5b3c1e9a-0f4d-4a7b-9c2e-1d2f3a4b5c6d"},
        {"5B3C1E9A-0F4D-1A7B-0C2E-1D2F3A4B5C6D", "5B3C1E9A-0F4D-1A7B-0C2E-1D2F3A4B5C6D"},
        {"{5b3c1e9a-0f4d-4a7b-9c2e-1d2f3a4b5c6d}\n", "{5b3c1e9a-0f4d-4a7b-9c2e-1d2f3a4b5c6d}"},
        {"URN:uuid:5b3c1e9a-0f4d-4a7b-9c2e-1d2f3a4b5c6d", "URN:uuid:5b3c1e9a-0f4d-4a7b-9c2e-1d2f3a4b5c6d"},
        {"\t5b3c1e9a0f4d4a7b9c2e1d2f3a4b5c6d", "5b3c1e9a0f4d4a7b9c2e1d2f3a4b5c6d"},
    };
    for (const auto& [content, used] : cases) {
        SCOPED_TRACE(content);
        const testing::TempFolder folder;
        const auto file = folder.write(serverIdFileName, content);
        const Loaded loaded = load(file);
        EXPECT_EQ(loaded.id, used);
        EXPECT_EQ(loaded.printed, "从 " + file.string() + " 读取 ServerID: " + used + "\n");
        // The blanks and line ends are still there, so an accepted file is not written back in
        // trimmed form.
        EXPECT_EQ(readFile(file), content);
    }
}

TEST(ServerIdFile, MissingEmptyOrRefusedContentGivesANewIdThatReplacesTheFile) {
    struct Case {
        const char* content;  // nullptr: no file
        bool warned;
    };
    // A missing or empty file is replaced without a warning, but one holding only blanks counts as
    // bad content. The last row is one digit short of a full id.
    const Case cases[] = {{nullptr, false},
                          {"", false},
                          {"hello", true},
                          {"  \n", true},
                          {"5b3c1e9a-0f4d-4a7b-9c2e-1d2f3a4b5c6", true}};
    for (const auto& [content, warned] : cases) {
        SCOPED_TRACE(content == nullptr ? "(none)" : content);
        const testing::TempFolder folder;
        const auto file = folder.path() / serverIdFileName;
        if (content != nullptr) {
            folder.write(serverIdFileName, content);
        }
        const Loaded loaded = load(file);
        EXPECT_TRUE(isGeneratedForm(loaded.id)) << loaded.id;
        const std::string made = "生成新的 ServerID (JS Strict Style): " + loaded.id + "\n";
        if (warned) {
            const std::string warning = "警告: " + file.string() + " 中的内容不是有效的 UUID (";
            EXPECT_TRUE(loaded.printed.starts_with(warning)) << loaded.printed;
            // The parser's reason between the two checked ends is left open. The content is quoted
            // untrimmed, and the line for the new id follows the warning.
            EXPECT_TRUE(loaded.printed.ends_with("): " + std::string(content) + ", 将生成新的 ID。\n" + made))
                << loaded.printed;
        } else {
            EXPECT_EQ(loaded.printed, made);
        }
        // The file holds the id alone, with no newline after it.
        EXPECT_EQ(readFile(file), loaded.id);
    }
}

TEST(ServerIdFile, UnwritableFileGivesANewIdAtEveryStartAndADebugWarning) {
    const testing::TempFolder folder;
    // The parent folder does not exist and is not created, so every attempt to save fails.
    const auto file = folder.path() / "missing-folder" / serverIdFileName;
    testing::LogRecorder recorder;
    const std::string first = load(file).id;
    const std::string second = load(file).id;
    // Nothing was saved that the second load could read, so it has to make an id of its own.
    EXPECT_NE(first, second);
    EXPECT_FALSE(std::filesystem::exists(file));
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].level, log::Level::debug);
    EXPECT_TRUE(events[0].message.starts_with("警告: 无法保存 ServerID 到 " + file.string() + ": "))
        << events[0].message;
    EXPECT_TRUE(events[0].message.ends_with("\n"));
}

TEST(ServerIdFile, GeneratedIdsHaveTheVersionFourShape) {
    for (int i = 0; i < 50; ++i) {
        // A new folder for each round; otherwise the second round would read back the id saved by
        // the first.
        const testing::TempFolder folder;
        ::testing::internal::CaptureStdout();
        initServerID(folder.path() / serverIdFileName, platform::secureRandom);
        ::testing::internal::GetCapturedStdout();
        const std::string id = globalServerID;
        ASSERT_TRUE(isGeneratedForm(id)) << id;
        // Eight digits, a dash, four digits and a dash put the version digit at index 14; five
        // characters later, index 19 is the first of the fourth group.
        EXPECT_EQ(id[14], '4');
        EXPECT_THAT(std::string("89ab"), HasSubstr(std::string(1, id[19])));
    }
}

}  // namespace
}  // namespace qorvel::wps
