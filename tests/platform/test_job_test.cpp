// Every test program is in a kill-on-close job of its own (tests/support/test_job.cpp): what it starts
// ends with it. The probe is the process tests' child with that job linked in; started as "orphan", it
// starts a sleeping child of its own and ends at once.
#include <windows.h>
// after windows.h, which it needs
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace qorvel::platform {
namespace {

using namespace std::chrono_literals;

std::filesystem::path probePath() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
    return std::filesystem::path(path).parent_path() / QORVEL_TEST_JOB_PROBE;
}

bool processExists(DWORD id) {
    const win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == id) {
            return true;
        }
    }
    return false;
}

TEST(TestProgramJob, WhatATestProgramStartedEndsWithIt) {
    const auto result = runConsoleTool(
        {.program = win32::toUtf8(probePath().wstring()), .args = {"orphan", "60000"}, .timeLimit = 30s});
    ASSERT_TRUE(result.status) << result.status.error().text();
    const auto at = result.output.find("orphan ");
    ASSERT_NE(at, std::string::npos) << result.output;
    const DWORD orphan = std::stoul(result.output.substr(at + 7));

    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (processExists(orphan) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(processExists(orphan)) << "the probe's child outlived it";
    const win32::UniqueHandle left(OpenProcess(PROCESS_TERMINATE, FALSE, orphan));
    if (left) {
        TerminateProcess(left.get(), 0);
    }
}

}  // namespace
}  // namespace qorvel::platform
