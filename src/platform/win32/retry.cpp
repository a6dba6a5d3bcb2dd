/*
 * Repeats a file operation for a limited time while its error is one that may pass.
 */
#include "platform/win32/retry.h"

namespace qorvel::win32 {
namespace {

bool isPassingHold(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

}  // namespace

DWORD retryWhileHeld(const std::function<DWORD()>& attempt) {
    constexpr ULONGLONG retryFor = 5000;
    constexpr DWORD retryEvery = 50;
    const ULONGLONG start = GetTickCount64();
    DWORD error = attempt();
    // The time is checked before the pause, so one more attempt can start shortly after the limit.
    // Any other result, success included, ends the loop at once.
    while (isPassingHold(error) && GetTickCount64() - start < retryFor) {
        Sleep(retryEvery);
        error = attempt();
    }
    return error;
}

}  // namespace qorvel::win32
