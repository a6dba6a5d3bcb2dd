#pragma once

// WinHTTP loaded while it is used. It brings crypt32, ole32 and more along, some megabytes that a
// resident program would otherwise keep for the few requests it makes at start-up and now and then.

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <functional>
#include <utility>

#include "common/error.h"

namespace qorvel::http {

// The WinHTTP functions the client calls.
struct WinHttpApi {
    decltype(&::WinHttpOpen) open = nullptr;
    decltype(&::WinHttpSetStatusCallback) setStatusCallback = nullptr;
    decltype(&::WinHttpConnect) connect = nullptr;
    decltype(&::WinHttpOpenRequest) openRequest = nullptr;
    decltype(&::WinHttpSetOption) setOption = nullptr;
    decltype(&::WinHttpSetTimeouts) setTimeouts = nullptr;
    decltype(&::WinHttpAddRequestHeaders) addRequestHeaders = nullptr;
    decltype(&::WinHttpSendRequest) sendRequest = nullptr;
    decltype(&::WinHttpReceiveResponse) receiveResponse = nullptr;
    decltype(&::WinHttpQueryHeaders) queryHeaders = nullptr;
    decltype(&::WinHttpQueryDataAvailable) queryDataAvailable = nullptr;
    decltype(&::WinHttpReadData) readData = nullptr;
    decltype(&::WinHttpCloseHandle) closeHandle = nullptr;
};

// How long after the end of the last use WinHTTP is released.
inline constexpr std::chrono::milliseconds winHttpReleaseDelay{1000};

// Keeps WinHTTP loaded while it lives: the first use loads the module, and once no use has existed for
// winHttpReleaseDelay it is released. Every WinHTTP handle must be covered by a use until its closing
// notice; the delay lets WinHTTP's own threads leave its code after their last notice.
class WinHttpUse {
public:
    [[nodiscard]] static Result<WinHttpUse> begin();
    WinHttpUse(WinHttpUse&& other) noexcept : active_(std::exchange(other.active_, false)) {}
    WinHttpUse& operator=(WinHttpUse&&) = delete;
    WinHttpUse(const WinHttpUse&) = delete;
    WinHttpUse& operator=(const WinHttpUse&) = delete;
    ~WinHttpUse();

private:
    WinHttpUse() = default;
    bool active_ = true;
};

// The loaded functions; valid while a use lives.
[[nodiscard]] const WinHttpApi& winHttp();

// For tests: runs in the release timer's callback before it takes the library's lock; empty to remove.
// Returns once no earlier seam runs.
void setReleaseSeamForTesting(std::function<void()> seam);

}  // namespace qorvel::http
