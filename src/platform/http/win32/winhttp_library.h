#pragma once

// WinHTTP loaded while it is used. It brings crypt32, ole32 and more along, some megabytes that a
// resident program would otherwise keep for the few requests it makes at start-up and now and then.

#include <windows.h>
#include <winhttp.h>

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

// Keeps WinHTTP loaded while it lives: the first use loads the module, and a few seconds after the last
// one ended it is released. Every WinHTTP handle must be covered by a use until its closing notice; the
// pause lets WinHTTP's own threads leave its code after their last notice.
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

}  // namespace qorvel::http
