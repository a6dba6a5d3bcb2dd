#include "platform/http/win32/winhttp_library.h"

#include <mutex>

#include "platform/win32/error.h"

namespace qorvel::http {
namespace {

using Clock = std::chrono::steady_clock;

struct Library {
    std::mutex mutex;
    HMODULE module = nullptr;
    std::size_t uses = 0;
    Clock::time_point lastUseEnded;
    // Made when the module is first left unused and handed over for closing once the module is freed:
    // a timer object keeps a thread of the system.
    PTP_TIMER releaseTimer = nullptr;
    WinHttpApi api;
    std::mutex seamMutex;
    std::function<void()> seam;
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

void CALLBACK releaseIfUnused(PTP_CALLBACK_INSTANCE instance, void* context, PTP_TIMER timer);

// Called with the library's lock held. Without a timer the module simply stays.
void arm(Library& lib, std::chrono::milliseconds after) {
    if (lib.releaseTimer == nullptr) {
        lib.releaseTimer = CreateThreadpoolTimer(releaseIfUnused, nullptr, nullptr);
        if (lib.releaseTimer == nullptr) {
            return;
        }
    }
    // Relative, in units of 100 ns; arming again moves the time.
    ULARGE_INTEGER due{};
    due.QuadPart = static_cast<ULONGLONG>(-after.count() * 10'000);
    FILETIME dueTime{due.LowPart, due.HighPart};
    SetThreadpoolTimer(lib.releaseTimer, &dueTime, 0, 0);
}

// A timer the library no longer knows, so nothing arms it again: an expiry still pending is cancelled
// and callbacks still running are waited for before it is closed.
void CALLBACK closeTimer(PTP_CALLBACK_INSTANCE /*instance*/, void* context) {
    auto* timer = static_cast<PTP_TIMER>(context);
    SetThreadpoolTimer(timer, nullptr, 0, 0);
    WaitForThreadpoolTimerCallbacks(timer, TRUE);
    CloseThreadpoolTimer(timer);
}

// Called with the library's lock held, once the module is freed. A timer's own callback can't wait for
// its callbacks, so another thread of the pool closes it; should that fail, the timer stays for later.
void dropTimer(Library& lib) {
    if (lib.releaseTimer != nullptr &&
        TrySubmitThreadpoolCallback(closeTimer, lib.releaseTimer, nullptr) != FALSE) {
        lib.releaseTimer = nullptr;
    }
}

// Under its own lock, so that once a seam is removed none runs any more.
void runSeam(Library& lib) {
    const std::lock_guard lock(lib.seamMutex);
    if (lib.seam) {
        lib.seam();
    }
}

// The timer may have fired just before a use began and ended, or early by the clock's measure: the
// module goes only when no use exists and the delay has passed since the last one ended.
void CALLBACK releaseIfUnused(PTP_CALLBACK_INSTANCE /*instance*/, void* /*context*/, PTP_TIMER /*timer*/) {
    Library& lib = library();
    runSeam(lib);
    const std::lock_guard lock(lib.mutex);
    if (lib.uses != 0 || lib.module == nullptr) {
        return;  // the end of the last use arms the timer again
    }
    const auto idle = Clock::now() - lib.lastUseEnded;
    if (idle < winHttpReleaseDelay) {
        arm(lib, std::chrono::ceil<std::chrono::milliseconds>(winHttpReleaseDelay - idle));
        return;
    }
    FreeLibrary(lib.module);
    lib.module = nullptr;
    lib.api = {};
    dropTimer(lib);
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
        lib.lastUseEnded = Clock::now();
        arm(lib, winHttpReleaseDelay);
    }
}

const WinHttpApi& winHttp() {
    return library().api;
}

void setReleaseSeamForTesting(std::function<void()> seam) {
    Library& lib = library();
    const std::lock_guard lock(lib.seamMutex);
    lib.seam = std::move(seam);
}

}  // namespace qorvel::http
