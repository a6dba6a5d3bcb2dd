/*
 * Checks how a backup's type and id, which come from a request, become a path below the data
 * directory, and how such paths are compared. joinInside works on the text of the parts by the
 * rules of Windows paths and gives either the resolved names or nothing. pathKey then turns a
 * resolved path into one key for all spellings of the same folder. The order matters: pathKey is
 * given paths that joinInside has already resolved.
 */
#include "assistant/localhttp/backup_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qorvel::localhttp {
namespace {

using namespace std::string_literals;

struct JoinCase {
    std::string type;
    std::string id;
    std::optional<RelativePath> expected;  // of type \ id \ id.json
};

TEST(JoinInside, ResolvesWithWindowsRules) {
    // Both slashes separate, and empty or "." parts vanish. ".." removes the name before it:
    // a\..\doc leaves doc, while doc\..\.. has nothing left to remove and gives nothing, even if
    // later names would lead back in. Percent signs are ordinary characters, so %2e%2e is a plain
    // name. Device names count in any letter case and with an extension, but com10 and console are
    // not among them. A name ending in a dot or space is refused, because Windows drops that
    // ending.
    const std::vector<JoinCase> cases = {
        // Inside: plain names, and detours that end up inside.
        JoinCase{"doc", "t1", RelativePath{"doc", "t1", "t1.json"}},
        JoinCase{"doc\\sub", "t1", RelativePath{"doc", "sub", "t1", "t1.json"}},
        JoinCase{"doc/sub", "t1", RelativePath{"doc", "sub", "t1", "t1.json"}},
        JoinCase{"a\\..\\doc", "t1", RelativePath{"doc", "t1", "t1.json"}},
        JoinCase{".\\doc\\.", "t1", RelativePath{"doc", "t1", "t1.json"}},
        JoinCase{"doc\\\\", "t1", RelativePath{"doc", "t1", "t1.json"}},
        JoinCase{"%2e%2e", "t1", RelativePath{"%2e%2e", "t1", "t1.json"}},
        JoinCase{"文档", "任务", RelativePath{"文档", "任务", "任务.json"}},
        JoinCase{"doc", "console", RelativePath{"doc", "console", "console.json"}},
        JoinCase{"doc", "com10", RelativePath{"doc", "com10", "com10.json"}},
        JoinCase{"..doc", "t1", RelativePath{"..doc", "t1", "t1.json"}},
        // Climbing out.
        JoinCase{"..", "t1", std::nullopt}, JoinCase{"..\\..", "t1", std::nullopt},
        JoinCase{"../..", "t1", std::nullopt}, JoinCase{"doc\\..\\..", "t1", std::nullopt},
        JoinCase{"doc/..\\../x", "t1", std::nullopt}, JoinCase{"doc", "..\\..\\x", std::nullopt},
        JoinCase{"doc\\..\\..\\kiru-agent\\doc", "t1", std::nullopt},
        // Rooted, drive, UNC and device prefixes.
        JoinCase{"\\Windows", "t1", std::nullopt}, JoinCase{"/etc", "t1", std::nullopt},
        JoinCase{"C:\\Windows", "t1", std::nullopt}, JoinCase{"C:", "t1", std::nullopt},
        JoinCase{"c:doc", "t1", std::nullopt}, JoinCase{"\\\\server\\share", "t1", std::nullopt},
        JoinCase{"//server/share", "t1", std::nullopt}, JoinCase{"\\\\?\\C:\\x", "t1", std::nullopt},
        JoinCase{"\\\\.\\pipe\\x", "t1", std::nullopt}, JoinCase{"doc", "C:\\x", std::nullopt},
        // Names Windows reads otherwise than written: streams, NUL, devices, shortened names.
        JoinCase{"doc", "t1:stream", std::nullopt}, JoinCase{"doc"s, "t\0"s, std::nullopt},
        JoinCase{"nul", "t1", std::nullopt}, JoinCase{"doc", "CON", std::nullopt},
        JoinCase{"doc", "com1", std::nullopt}, JoinCase{"LPT9.txt", "t1", std::nullopt},
        JoinCase{"doc", "aux ", std::nullopt}, JoinCase{"COM\xC2\xB9", "t1", std::nullopt},
        JoinCase{"conout$", "t1", std::nullopt}, JoinCase{"doc.", "t1", std::nullopt},
        JoinCase{"doc ", "t1", std::nullopt}, JoinCase{"...", "t1", std::nullopt}};
    for (const JoinCase& c : cases) {
        // The id is used twice, as a folder and in the file name, so t1 gives doc\t1\t1.json. One
        // bad part is enough to refuse the whole path: for CON the folder name already decides it.
        EXPECT_EQ(joinInside({c.type, c.id, c.id + ".json"}), c.expected)
            << "type=" << c.type << " id=" << c.id;
    }
}

TEST(JoinInside, TheDataDirectoryItselfIsNotInside) {
    // doc\.. resolves to no names at all, which would be the data directory itself. That counts as
    // not inside, just like empty parts and a single dot.
    EXPECT_EQ(joinInside({"doc", ".."}), std::nullopt);
    EXPECT_EQ(joinInside({"", ""}), std::nullopt);
    EXPECT_EQ(joinInside({"."}), std::nullopt);
}

TEST(PathKey, OneKeyForEverySpellingOfAFolder) {
    // doc/x\.. resolves to doc, and the key ignores letter case, so both sides stand for doc\t1.
    // The star relies on both joins giving a path.
    EXPECT_EQ(pathKey(*joinInside({"Doc", "T1"})), pathKey(*joinInside({"doc/x\\..", "t1"})));
    EXPECT_NE(pathKey(*joinInside({"doc", "t1"})), pathKey(*joinInside({"doc", "t2"})));
    // The key has to keep the boundary between names; simply strung together, both paths would
    // read "abc".
    EXPECT_NE(pathKey({"a", "bc"}), pathKey({"ab", "c"}));
}

}  // namespace
}  // namespace qorvel::localhttp
