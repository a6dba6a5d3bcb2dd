/*
 * Runs the signer check over the update prepared from programs.zip, with a lambda in place of the
 * system's signature reader, so no real certificates are needed. The helper check() builds an
 * install folder, runs the check once and returns its result, the copies it read, its log lines
 * and the state of the temp folder. Each test varies the running program's signature, which sets
 * the publisher to compare with, and a table that gives release files their signatures.
 */
#include "updater/extract/release_signers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "support/read_file.h"
#include "support/temp_folder.h"
#include "updater/zip/test_archives.h"

namespace qorvel::updater {
namespace {

namespace fs = std::filesystem;
using platform::FileSignature;
using platform::Signer;
using State = FileSignature::State;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The two differ in both fields. Messages show a signer as "organization / commonName", which the
// expected texts below spell out.
const Signer publisher{.organization = "Qorvel", .commonName = "Qorvel test signer"};
const Signer other{.organization = "Other Publisher", .commonName = "Someone else"};

FileSignature valid(const Signer& signer) {
    return {.state = State::valid, .signer = signer, .reason = {}};
}

// programs.zip holds qorvel-office-app.exe ("app"), lib/Core.DLL ("core") and tools/helper.exe.
// ("helper"); its text files and the updater are never checked.
struct Run {
    Status result;
    std::vector<std::string> checked;  // the names of the checked copies, in order
    std::vector<std::string> logged;
    // Looked at after the check has returned, so a copy left behind shows whether the release was
    // taken or refused.
    bool tempFolderEmpty = false;
};

// The stand-in for the system's check knows the running program by its path and a release file by its
// content, as it was written out for the check.
Run check(const FileSignature& running, const std::map<std::string, FileSignature>& byContent,
          const std::stop_token& ctx = {}) {
    // Declared first and so destroyed last: prepared, which was made with a path inside this
    // folder, goes before it.
    const testing::TempFolder folder("qorvel-signers");
    const fs::path program = folder.write("install/qorvel-office-app.exe", "the running assistant");
    const fs::path temp = folder.path() / "temp";
    fs::create_directories(temp);
    auto prepared = prepareUpdate({}, testing::testArchive("programs.zip"), folder.path() / "install");
    EXPECT_TRUE(prepared) << prepared.error().text();
    Run run;
    const SignatureReader read = [&](const fs::path& file) {
        // The running program is answered before anything is recorded, so checked lists release
        // files only.
        if (file == program) {
            return running;
        }
        // Copies must lie directly in the temp folder, not in subfolders named after the entry's
        // path.
        EXPECT_EQ(file.parent_path(), temp);
        run.checked.push_back(utf8Text(file.filename()));
        // The lookup key is the text inside the copy, such as "core", so a copy with wrong or
        // incomplete content finds no signature. Content that isn't in the table gets a default
        // FileSignature, which counts as not signed.
        const auto known = byContent.find(testing::readFile(file));
        return known == byContent.end() ? FileSignature{} : known->second;
    };
    // The log line is only a view, so it is copied into a string that outlives the call.
    run.result = checkReleaseSigners(ctx, **prepared, program, temp, read,
                                     [&](std::string_view line) { run.logged.emplace_back(line); });
    run.tempFolderEmpty = fs::is_empty(temp);
    return run;
}

// A release that passes for this signer; tests change one entry of it to get a single cause for a
// refusal.
std::map<std::string, FileSignature> allSignedBy(const Signer& signer) {
    return {{"app", valid(signer)}, {"core", valid(signer)}, {"helper", valid(signer)}};
}

TEST(CheckReleaseSigners, ASignedAssistantTakesOnlyItsOwnPublishersProgramsAndLibraries) {
    auto unsignedLibrary = allSignedBy(publisher);
    // Without its entry the library is reported as unsigned by the reader.
    unsignedLibrary.erase("core");
    auto otherPublisher = allSignedBy(publisher);
    otherPublisher["core"] = valid(other);
    auto invalid = allSignedBy(publisher);
    // The signer is the right publisher here, so only the invalid state can cause the refusal.
    invalid["helper"] = {.state = State::invalid, .signer = publisher, .reason = "错误码 0x80096010"};
    struct Case {
        const char* name;
        std::map<std::string, FileSignature> files;
        const char* error;  // nothing: taken
        std::vector<std::string> checked;
    };
    // Copies are recorded by file name alone, in the order they are read. The entry
    // "tools/helper.exe." ends in a dot, but its copy is named "helper.exe"; the error text keeps
    // the entry's own spelling.
    const std::vector<std::string> all{"qorvel-office-app.exe", "Core.DLL", "helper.exe"};
    // The last column shows that the check stops at the first refused file: when Core.DLL fails,
    // helper.exe is never read. An empty table already fails at the program itself.
    const std::vector<Case> cases{
        {"all by the same publisher", allSignedBy(publisher), nullptr, all},
        {"program not signed", {}, "qorvel-office-app.exe 没有数字签名", {"qorvel-office-app.exe"}},
        {".DLL not signed",
         unsignedLibrary,
         "lib/Core.DLL 没有数字签名",
         {"qorvel-office-app.exe", "Core.DLL"}},
        {"another publisher",
         otherPublisher,
         "lib/Core.DLL 的签名者 \"Other Publisher / Someone else\" 与正在运行的程序 \"Qorvel / Qorvel test "
         "signer\" 不同",
         {"qorvel-office-app.exe", "Core.DLL"}},
        {"signature invalid", invalid, "tools/helper.exe. 的数字签名无效或文件已被修改", all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = check(valid(publisher), c.files);
        if (c.error == nullptr) {
            EXPECT_TRUE(run.result) << run.result.error().text();
        } else {
            // error() may only be called on a failed result, so the test must stop here if the
            // release was taken.
            ASSERT_FALSE(run.result);
            EXPECT_EQ(run.result.error().text(), c.error);
        }
        EXPECT_EQ(run.checked, c.checked);
        EXPECT_TRUE(run.tempFolderEmpty);
        // Expected in the refused cases too, so the publisher has to be logged before a file can
        // end the check.
        EXPECT_THAT(run.logged, Contains("校验更新文件的签名，发布者: \"Qorvel / Qorvel test signer\""));
    }
}

// The window's text names the files; the log also has what the system said and who signed.
TEST(CheckReleaseSigners, TheLogNamesTheSignersAndTheSystemsReason) {
    auto files = allSignedBy(publisher);
    files["helper"] = {.state = State::invalid, .signer = other, .reason = "错误码 0x80096010"};
    const auto run = check(valid(publisher), files);
    ASSERT_FALSE(run.result);
    // Contains around AllOf asks for one single line with both the system's reason and the signer,
    // not two separate lines.
    EXPECT_THAT(run.logged, Contains(AllOf(HasSubstr("tools/helper.exe. 的数字签名无效 (错误码 0x80096010)"),
                                           HasSubstr("\"Other Publisher / Someone else\""))));
}

// Without a readable signer there is no publisher to compare with, so the release is taken without
// reading a single copy.
TEST(CheckReleaseSigners, AnAssistantWithoutAUsableSignatureChecksNothing) {
    struct Case {
        const char* name;
        FileSignature running;
        const char* logged;
    };
    const std::vector<Case> cases{
        {"not signed (a development build)",
         {},
         "正在运行的程序没有数字签名 (开发版本)，不校验更新文件的签名: "},
        {"invalid, no signer readable",
         {.state = State::invalid, .signer = std::nullopt, .reason = "错误码 0x800B0100"},
         "正在运行的程序的数字签名无效 (错误码 0x800B0100)，无法读取签名者，不校验更新文件的签名: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = check(c.running, {});  // nothing in the release is signed
        EXPECT_TRUE(run.result);
        EXPECT_THAT(run.checked, IsEmpty());
        ASSERT_THAT(run.logged, SizeIs(1));  // once per run
        EXPECT_THAT(run.logged[0], AllOf(HasSubstr(c.logged), HasSubstr("qorvel-office-app.exe")));
    }
}

// A certificate that expired without a time stamp still names the publisher whose releases may follow.
TEST(CheckReleaseSigners, AnInvalidRunningSignatureStillNamesThePublisher) {
    const FileSignature expired{.state = State::invalid, .signer = publisher, .reason = "错误码 0x800B0101"};
    EXPECT_TRUE(check(expired, allSignedBy(publisher)).result);
    // The same unusable signature still refuses a validly signed release when the publisher
    // differs.
    const auto refused = check(expired, allSignedBy(other));
    ASSERT_FALSE(refused.result);
    EXPECT_THAT(refused.result.error().text(),
                HasSubstr("与正在运行的程序 \"Qorvel / Qorvel test signer\" 不同"));
}

TEST(CheckReleaseSigners, CancellationStopsBeforeTheNextFile) {
    std::stop_source cancel;
    cancel.request_stop();
    // Every signature would pass here, so the failure can only come from the stop request, which
    // is already made before the first file.
    const auto run = check(valid(publisher), allSignedBy(publisher), cancel.get_token());
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().text(), "校验被取消: 操作已取消");
    EXPECT_THAT(run.checked, IsEmpty());
}

}  // namespace
}  // namespace qorvel::updater
