// The shell's open of the launch URL as the assistant runs it: on a thread of its own, where COM may or
// may not be set up.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <thread>

#include "assistant/wps/os.h"

namespace qorvel::wps {
namespace {

// A protocol nothing handles: the shell answers at once, with "no association".
constexpr const char* unhandledUrl = "qorvel-unhandled-protocol://start";

// COM stays as the thread had it: released again on a thread that had none (a second set-up then is the
// first), kept on a thread in the multithreaded apartment (a set-up then finds it still there). Whether
// ShellExecuteW needed COM during the call can't be seen under Wine, whose shell needs none.
TEST(ShellOpen, LeavesTheThreadsComAsItFoundIt) {
    HRESULT withoutCom = E_FAIL;
    HRESULT withMultithreaded = E_FAIL;
    std::uintptr_t result = 0;
    std::thread([&] {
        result = os::shellOpen(unhandledUrl).result;
        withoutCom = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        CoUninitialize();
    }).join();
    std::thread([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
            return;
        }
        (void)os::shellOpen(unhandledUrl);
        withMultithreaded = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CoUninitialize();
        CoUninitialize();
    }).join();

    EXPECT_EQ(result, 31U) << "SE_ERR_NOASSOC";
    EXPECT_EQ(withoutCom, S_OK);
    EXPECT_EQ(withMultithreaded, S_FALSE);
}

}  // namespace
}  // namespace qorvel::wps
