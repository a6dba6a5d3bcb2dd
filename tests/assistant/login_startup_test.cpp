/*
 * Runs registerAtLogin against an in-memory Run key and checks which commands it writes and which
 * events it logs. A test sets the stored value or a failure on FakeRegistry, creates a
 * LogRecorder, makes the call through opener() and then looks at both. Every key the opener makes
 * refers back to the same FakeRegistry, so writes outlast the key and a later call reads them. One
 * parameterised suite varies the stored value, the other the step that fails.
 */
#include "assistant/app/login_startup.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

#include "common/path_text.h"
#include "fakes/log/log_recorder.h"

namespace qorvel {
namespace {

using log::Level;
using testing::EventSummary;

// The Run value as a map entry that may be missing or of another type.
struct FakeRegistry {
    Result<std::string> stored = fail("值不存在", ErrorCode::notFound);
    // While set, each write is refused with this error, and neither `writes` nor `stored` changes.
    std::optional<Error> writeFailure;
    // Accepted commands only, in order, so an empty list means the stored value was left alone.
    std::vector<std::string> writes;
    std::optional<Error> openFailure;

    // The returned function and the keys it makes refer to this object, so it must outlive them.
    OpenRunKey opener() {
        return [this]() -> Result<std::unique_ptr<RunKey>> {
            if (openFailure) {
                return std::unexpected(*openFailure);
            }
            return std::make_unique<Key>(*this);
        };
    }

private:
    class Key final : public RunKey {
    public:
        explicit Key(FakeRegistry& registry) : registry_(registry) {}
        Result<std::string> read() override { return registry_.stored; }
        Status write(std::string_view command) override {
            if (registry_.writeFailure) {
                return std::unexpected(*registry_.writeFailure);
            }
            registry_.writes.emplace_back(command);
            // Stored as well as recorded, so that a second registration finds the command through
            // a new key.
            registry_.stored = std::string(command);
            return {};
        }

    private:
        FakeRegistry& registry_;
    };
};

// Absolute from the start, because a relative path would be changed before it is written and no
// longer match `quoted`. The blank in the folder name makes the quotes matter.
const std::filesystem::path program = std::filesystem::absolute("Apps/Office Tools/qorvel-office-app.exe");
// Built with the function under test; its literal form is pinned down by CommandIsTheQuotedPath
// alone.
const std::string quoted = runCommandFor(program);

TEST(LoginStartup, CommandIsTheQuotedPath) {
    EXPECT_EQ(runCommandFor(std::filesystem::path("/opt/My Apps/app.exe")), "\"/opt/My Apps/app.exe\"");
}

struct ValueCase {
    const char* name;
    Result<std::string> stored;
    bool rewritten;
};

// Names the case in test listings.
void PrintTo(const ValueCase& c, std::ostream* out) {
    *out << c.name;
}

class StoredValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(StoredValue, IsRewrittenUnlessItIsTheQuotedPathExactly) {
    FakeRegistry registry;
    registry.stored = GetParam().stored;
    testing::LogRecorder recorder;

    registerAtLogin(program, registry.opener());

    if (GetParam().rewritten) {
        EXPECT_EQ(registry.writes, std::vector<std::string>{quoted});
        // The whole event list is compared, so a failed read, as in the OtherType case, must lead
        // to the write without an event of its own.
        EXPECT_EQ(recorder.summaries(), (std::vector<EventSummary>{{Level::info, "已写入开机启动项", ""}}));
    } else {
        EXPECT_TRUE(registry.writes.empty());
        EXPECT_TRUE(recorder.summaries().empty());
    }
}

std::string upperCased(std::string text) {
    for (char& c : text) {
        // A negative char is undefined input for toupper, hence the cast through unsigned char.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// The comparison is exact: the right path in other letter case, without quotes or followed by "
// --hidden" is replaced like a foreign one.
INSTANTIATE_TEST_SUITE_P(RunValue, StoredValue,
                         ::testing::Values(ValueCase{"Missing", fail("值不存在", ErrorCode::notFound), true},
                                           // A value of another type reads as a failure.
                                           ValueCase{"OtherType", fail("注册表值不是字符串类型"), true},
                                           ValueCase{"Same", quoted, false},
                                           ValueCase{"Unquoted", utf8Text(program), true},
                                           ValueCase{"OtherFolder",
                                                     runCommandFor(program.parent_path() / "old" / "app.exe"),
                                                     true},
                                           ValueCase{"OtherCase", upperCased(quoted), true},
                                           ValueCase{"WithArguments", quoted + " --hidden", true}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// The first call finds no value and writes; the second reads that command back through the same
// registry and has nothing to do or log.
TEST(LoginStartup, SecondRegistrationWritesNothing) {
    FakeRegistry registry;
    testing::LogRecorder recorder;
    registerAtLogin(program, registry.opener());
    registerAtLogin(program, registry.opener());
    EXPECT_EQ(registry.writes.size(), 1U);
    EXPECT_EQ(recorder.summaries().size(), 1U);
}

struct FailureCase {
    const char* name;
    Result<std::filesystem::path> path;
    std::optional<Error> openFailure;
    std::optional<Error> writeFailure;
    EventSummary logged;
};

// Names the case in test listings.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class Failure : public ::testing::TestWithParam<FailureCase> {};

// The stored value stays at its default, missing, so a registration that got past the failure
// would try to write and be noticed.
TEST_P(Failure, IsLoggedOnceAndWritesNothingElse) {
    FakeRegistry registry;
    registry.openFailure = GetParam().openFailure;
    registry.writeFailure = GetParam().writeFailure;
    testing::LogRecorder recorder;

    registerAtLogin(GetParam().path, registry.opener());

    EXPECT_TRUE(registry.writes.empty());
    EXPECT_EQ(recorder.summaries(), std::vector<EventSummary>{GetParam().logged});
}

// The cases follow the steps of a registration: getting the path, making it absolute, opening the
// key, writing. Each expected event names the failed step as its message and the cause as its
// error.
INSTANTIATE_TEST_SUITE_P(
    RunValue, Failure,
    ::testing::Values(
        FailureCase{"NoPath",
                    fail("获取程序路径失败"),
                    {},
                    {},
                    {Level::error, "获取可执行文件路径失败", "获取程序路径失败"}},
        // Never an empty command in the Run key.
        FailureCase{"EmptyPath",
                    std::filesystem::path(),
                    {},
                    {},
                    {Level::error, "获取可执行文件绝对路径失败", "可执行文件路径为空"}},
        FailureCase{
            "KeyNotOpened", program, Error("拒绝访问"), {}, {Level::error, "打开注册表失败", "拒绝访问"}},
        FailureCase{"WriteRefused",
                    program,
                    {},
                    Error("拒绝访问"),
                    {Level::error, "写入开机启动项失败", "拒绝访问"}}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Run from /work, for example, bin/app.exe has to be stored as "/work/bin/app.exe" with its
// quotes.
TEST(LoginStartup, RelativePathIsMadeAbsolute) {
    FakeRegistry registry;
    testing::LogRecorder recorder;
    registerAtLogin(std::filesystem::path("bin") / "app.exe", registry.opener());
    EXPECT_EQ(registry.writes,
              std::vector<std::string>{runCommandFor(std::filesystem::current_path() / "bin" / "app.exe")});
}

}  // namespace
}  // namespace qorvel
