#include "platform/process_handle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform/executable.h"
#include "platform/file_system.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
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
#else
std::int64_t ownPid() {
    return ::getpid();
}
// Above the largest pid_max the kernel allows.
constexpr std::int64_t neverAProcess = 0x7fff'fff0;
#endif

TEST(HoldProcess, ARunningProcessGivesItsProgramAndHasNotEnded) {
    auto held = holdProcess(ownPid());
    ASSERT_TRUE(held) << held.error().text();
    auto image = (*held)->image();
    ASSERT_TRUE(image) << image.error().text();
    const auto self = executablePath();
    ASSERT_TRUE(self);
    EXPECT_EQ(fileIdentity(*image).value(), fileIdentity(*self).value());
    const auto ended = (*held)->waitForEnd(50ms);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(*ended);
}

TEST(HoldProcess, NoProcessWithTheIdIsNotFound) {
    for (const std::int64_t pid : {neverAProcess, std::int64_t{0}, std::int64_t{-4}}) {
        const auto held = holdProcess(pid);
        ASSERT_FALSE(held) << pid;
        EXPECT_TRUE(held.error().is(ErrorCode::notFound)) << held.error().text();
    }
}

#ifndef _WIN32
// The wait ends when the held process does, before it has been reaped.
TEST(HoldProcess, TheWaitEndsWithTheProcess) {
    pid_t child = 0;
    char sleep[] = "sleep";
    char seconds[] = "0.3";
    char* argv[] = {sleep, seconds, nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    auto held = holdProcess(child);
    ASSERT_TRUE(held) << held.error().text();
    const auto start = std::chrono::steady_clock::now();
    const auto ended = (*held)->waitForEnd(10s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE((*held)->image()) << "an ended process has no program";
    int status = 0;
    ::waitpid(child, &status, 0);
}
#endif

}  // namespace
}  // namespace qorvel::platform
