/*
 * Checks that a held process can be asked for its program, waited for and ended. The tests hold
 * either the test program itself or a sleeping child, and most platform differences stay in three
 * small functions that give the own id, start the child and reap it. A child is started, checked
 * for 0 and held; it is reaped only after the last call on the hold, as reaping frees its id on
 * POSIX systems.
 */
#include "platform/process_handle.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "common/error.h"
#include "platform/executable.h"
#include "platform/file_system.h"

#ifdef _WIN32
#include <windows.h>

#include "support/build_output.h"
#else
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qorvel::platform {
namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
std::int64_t ownPid() {
    return GetCurrentProcessId();
}
// Process ids are multiples of 4.
constexpr std::int64_t neverAProcess = 999'999;

// The test child, sleeping; 0 when it could not be started. Its handles are closed at once, so only a
// hold keeps its id.
std::int64_t startSleeper(std::chrono::milliseconds time) {
    // Quoted, so a blank in the path doesn't split it. CreateProcessW may write into the command
    // line, which is why it gets a buffer that can be changed.
    std::wstring command = L"\"" + testing::buildOutput(QORVEL_TEST_CHILD).wstring() + L"\" sleep " +
                           std::to_wstring(time.count());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &started)) {
        return 0;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return started.dwProcessId;
}

// Windows leaves no ended child to collect; the function exists so that the tests read the same on
// both systems.
void reap(std::int64_t /*pid*/) {}
#else
std::int64_t ownPid() {
    return ::getpid();
}
// Above the largest pid_max the kernel allows.
constexpr std::int64_t neverAProcess = 0x7fff'fff0;

// `sleep`; 0 when it could not be started. The child must be reaped.
std::int64_t startSleeper(std::chrono::milliseconds time) {
    pid_t child = 0;
    std::string sleep = "sleep";
    // Seconds as a decimal number: 300 ms becomes "0.300000".
    std::string seconds = std::to_string(std::chrono::duration<double>(time).count());
    std::array<char*, 3> argv{sleep.data(), seconds.data(), nullptr};
    return ::posix_spawnp(&child, sleep.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? child : 0;
}

void reap(std::int64_t pid) {
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid), &status, 0);
}
#endif

TEST(HoldProcess, ARunningProcessGivesItsProgramAndHasNotEnded) {
    auto held = holdProcess(ownPid());
    ASSERT_TRUE(held) << held.error().text();
    auto image = (*held)->image();
    ASSERT_TRUE(image) << image.error().text();
    const auto self = executablePath();
    ASSERT_TRUE(self);
    // Compared by identity, as two different paths can name one program file.
    EXPECT_EQ(fileIdentity(*image).value(), fileIdentity(*self).value());
    const auto ended = (*held)->waitForEnd(50ms);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(*ended);
}

TEST(HoldProcess, NoProcessWithTheIdIsNotFound) {
    // On POSIX systems 0 and negative ids stand for groups of processes in calls such as kill and
    // waitpid, so they must be refused and not passed through.
    for (const std::int64_t pid : {neverAProcess, std::int64_t{0}, std::int64_t{-4}}) {
        const auto held = holdProcess(pid);
        ASSERT_FALSE(held) << pid;
        EXPECT_TRUE(held.error().is(ErrorCode::notFound)) << held.error().text();
    }
}

// The wait ends when the held process does, before it has been reaped.
TEST(HoldProcess, TheWaitEndsWithTheProcess) {
    const std::int64_t child = startSleeper(300ms);
    ASSERT_NE(child, 0);
    auto held = holdProcess(child);
    ASSERT_TRUE(held) << held.error().text();
    EXPECT_EQ((*held)->pid(), child);
    const auto start = std::chrono::steady_clock::now();
    const auto ended = (*held)->waitForEnd(10s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
#ifndef _WIN32
    // QueryFullProcessImageNameW promises nothing for an ended process, so only here.
    EXPECT_FALSE((*held)->image()) << "an ended process has no program";
#endif
    reap(child);
}

TEST(HoldProcess, EndingTheProcessEndsItAtOnce) {
    const std::int64_t child = startSleeper(60s);
    ASSERT_NE(child, 0);
    auto held = holdProcess(child);
    ASSERT_TRUE(held) << held.error().text();
    // A wait of zero only asks, and running out of time gives false, not an error.
    const auto running = (*held)->waitForEnd(0ms);
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);
    const auto start = std::chrono::steady_clock::now();
    // The sleeper would run for 60 s, so an end within 5 s is owed to this call. The wait that
    // follows confirms the exit rather than taking the call's success for it.
    const auto ended = (*held)->end();
    ASSERT_TRUE(ended) << ended.error().text();
    const auto gone = (*held)->waitForEnd(10s);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(*gone);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    reap(child);
}

}  // namespace
}  // namespace qorvel::platform
