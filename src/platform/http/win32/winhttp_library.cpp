#include "platform/http/win32/winhttp_library.h"

#include <mutex>

#include "platform/win32/error.h"

namespace qorvel::http {
namespace {

// Longer than any thread of WinHTTP needs to return from its last notice into the system's code.
constexpr LONGLONG releaseDelayMs = 1000;

struct Library {
    std::mutex mutex;
    HMODULE module = nullptr;
    std::size_t uses = 0;
    PTP_TIMER releaseTimer = nullptr;  // only while armed: a timer object keeps a thread of the system
    WinHttpApi api;
};

// Never destroyed: the release timer may fire while the process ends.
Library& library() {
    static auto* const instance = new Library;
    return *instance;
}

template <class Function>
bool resolve(HMODULE module, const char* name, Function& function) {
    // Through the generic function type, which converts to any other without a warning.
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    return function != nullptr;
}

bool resolveAll(HMODULE module, WinHttpApi& api) {
    return resolve(module, "WinHttpOpen", api.open) &&
           resolve(module, "WinHttpSetStatusCallback", api.setStatusCallback) &&
           resolve(module, "WinHttpConnect", api.connect) &&
           resolve(module, "WinHttpOpenRequest", api.openRequest) &&
           resolve(module, "WinHttpSetOption", api.setOption) &&
           resolve(module, "WinHttpSetTimeouts", api.setTimeouts) &&
           resolve(module, "WinHttpAddRequestHeaders", api.addRequestHeaders) &&
           resolve(module, "WinHttpSendRequest", api.sendRequest) &&
           resolve(module, "WinHttpReceiveResponse", api.receiveResponse) &&
           resolve(module, "WinHttpQueryHeaders", api.queryHeaders) &&
           resolve(module, "WinHttpQueryDataAvailable", api.queryDataAvailable) &&
           resolve(module, "WinHttpReadData", api.readData) &&
           resolve(module, "WinHttpCloseHandle", api.closeHandle);
}

void CALLBACK releaseIfUnused(PTP_CALLBACK_INSTANCE /*instance*/, void* /*context*/, PTP_TIMER timer) {
    Library& lib = library();
    const std::lock_guard lock(lib.mutex);
    if (lib.uses == 0 && lib.module != nullptr) {
        FreeLibrary(lib.module);
        lib.module = nullptr;
        lib.api = {};
    }
    CloseThreadpoolTimer(timer);  // freed once this callback returns
    lib.releaseTimer = nullptr;
}

// Called with the library's lock held. Without a timer the module simply stays.
void releaseLater(Library& lib) {
    if (lib.releaseTimer == nullptr) {
        lib.releaseTimer = CreateThreadpoolTimer(releaseIfUnused, nullptr, nullptr);
        if (lib.releaseTimer == nullptr) {
            return;
        }
    }
    // Relative, in units of 100 ns; arming again moves the time. A use that begins before then keeps
    // the module.
    ULARGE_INTEGER due{};
    due.QuadPart = static_cast<ULONGLONG>(-releaseDelayMs * 10'000);
    FILETIME dueTime{due.LowPart, due.HighPart};
    SetThreadpoolTimer(lib.releaseTimer, &dueTime, 0, 0);
}

// Called with the library's lock held.
Status load(Library& lib) {
    // From the system folder only: the program's own folder is not a place to take WinHTTP from.
    HMODULE module = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        return std::unexpected(win32::lastError("加载 WinHTTP 失败"));
    }
    WinHttpApi api;
    if (!resolveAll(module, api)) {
        const Error error = win32::lastError("加载 WinHTTP 失败");
        FreeLibrary(module);
        return std::unexpected(error);
    }
    lib.module = module;
    lib.api = api;
    return {};
}

}  // namespace

Result<WinHttpUse> WinHttpUse::begin() {
    Library& lib = library();
    const std::lock_guard lock(lib.mutex);
    if (lib.module == nullptr) {
        if (auto loaded = load(lib); !loaded) {
            return std::unexpected(loaded.error());
        }
    }
    ++lib.uses;
    return WinHttpUse();
}

WinHttpUse::~WinHttpUse() {
    if (!active_) {
        return;
    }
    Library& lib = library();
    const std::lock_guard lock(lib.mutex);
    if (--lib.uses == 0) {
        releaseLater(lib);
    }
}

const WinHttpApi& winHttp() {
    return library().api;
}

}  // namespace qorvel::http
