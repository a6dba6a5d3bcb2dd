#include "platform/http/win32/body_pipe.h"

#include <algorithm>
#include <cstring>

#include "platform/http/win32/winhttp_error.h"
#include "platform/http/win32/winhttp_library.h"

// Each completion starts the next step from the callback itself, so a fast link costs no hand-over
// between threads per piece (Wine reports at most 8 KiB per query). Reading no more than a query
// reported keeps WinHTTP from waiting for the rest inside the read call (Wine does), where neither the
// deadline nor a cancellation reaches it.

namespace qorvel::http {
namespace {

// The handle's context value points to one of these; the closing notice deletes it, and with it the
// use of WinHTTP that the handle's steps need until then.
struct RequestContext {
    std::shared_ptr<RequestState> state;
    WinHttpUse use;
};

void complete(RequestState& state, DWORD error) {
    {
        const std::lock_guard lock(state.mutex);
        state.completed = true;
        state.error = error;
    }
    state.changed.notify_all();
}

// The body ended (ERROR_SUCCESS) or failed. Called with the state's lock held.
void settle(RequestState& state, DWORD error) {
    state.pipe.fetching = false;
    state.pipe.ended = error == ERROR_SUCCESS;
    state.error = error;
}

void endBody(RequestState& state, DWORD error) {
    {
        const std::lock_guard lock(state.mutex);
        settle(state, error);
    }
    state.changed.notify_all();
}

// Makes one call of the chain on the handle unless closing was asked for. A call that fails at once ends
// the body with its error. The state is settled before the gate is left: leaving may close the handle,
// and its closing notice may end the state at once.
template <class Call>
void callChain(RequestState& state, Call call) {
    CallGate& gate = state.gate;
    const bool made = gate.enter();
    const DWORD error = (!made || call(gate.handle())) ? ERROR_SUCCESS : GetLastError();
    if (!made || error != ERROR_SUCCESS) {
        {
            const std::lock_guard lock(state.mutex);
            if (made) {
                settle(state, error);
            } else {
                state.pipe.fetching = false;
            }
        }
        state.changed.notify_all();
    }
    gate.leave();
}

void queryBody(RequestState& state) {
    callChain(state, [](HINTERNET request) { return winHttp().queryDataAvailable(request, nullptr); });
}

void readPiece(RequestState& state, DWORD available) {
    if (available == 0) {
        endBody(state, ERROR_SUCCESS);
        return;
    }
    char* piece = state.pipe.piece.data();
    const auto size = static_cast<DWORD>(std::min<std::size_t>(available, state.pipe.piece.size()));
    callChain(state, [&](HINTERNET request) { return winHttp().readData(request, piece, size, nullptr); });
}

// Keeps the piece and asks for the next until a part's worth waits for the reader.
void gatherPiece(RequestState& state, DWORD count) {
    if (count == 0) {
        endBody(state, ERROR_SUCCESS);
        return;
    }
    bool more = false;
    bool wake = false;
    {
        const std::lock_guard lock(state.mutex);
        BodyPipe& pipe = state.pipe;
        pipe.gathered.insert(pipe.gathered.end(), pipe.piece.begin(), pipe.piece.begin() + count);
        more = pipe.pending() < gatherLimit;
        pipe.fetching = more;
        wake = pipe.wanted != 0 && pipe.pending() >= pipe.wanted;
    }
    if (wake) {
        state.changed.notify_all();
    }
    if (more) {
        queryBody(state);
    }
}

bool readingBody(RequestState& state) {
    const std::lock_guard lock(state.mutex);
    return state.pipe.fetching;
}

}  // namespace

std::size_t BodyPipe::take(std::span<char> buffer) {
    const std::size_t count = std::min(buffer.size(), pending());
    std::memcpy(buffer.data(), gathered.data() + taken, count);
    taken += count;
    if (taken == gathered.size()) {
        gathered.clear();
        taken = 0;
    } else if (taken >= gatherLimit / 2) {
        gathered.erase(gathered.begin(), gathered.begin() + static_cast<std::ptrdiff_t>(taken));
        taken = 0;
    }
    return count;
}

bool CallGate::enter() {
    return ((word_ += oneCall) & closedBit) == 0;
}

void CallGate::leave() {
    if ((word_ -= oneCall) == closedBit) {
        closeHandle();
    }
}

void CallGate::close() {
    if (word_.fetch_or(closedBit) < oneCall) {
        closeHandle();
    }
}

// Both the closer and the last call out may come here when a call enters after the handle was closed;
// the handle goes once.
void CallGate::closeHandle() {
    if (HINTERNET handle = handle_.exchange(nullptr); handle != nullptr) {
        winHttp().closeHandle(handle);
    }
}

Status RequestHandle::attach(InternetHandle handle) {
    auto use = WinHttpUse::begin();
    if (!use) {
        return fail("创建请求失败", use.error());
    }
    auto context = std::make_unique<RequestContext>(state_, std::move(*use));
    auto value = reinterpret_cast<DWORD_PTR>(context.get());
    if (winHttp().setOption(handle.get(), WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value) == FALSE) {
        return std::unexpected(winHttpError("创建请求失败", GetLastError()));
    }
    context_ = reinterpret_cast<DWORD_PTR>(context.release());  // the closing notice deletes it
    state_->gate.open(handle.release());
    return {};
}

void RequestHandle::fetch(std::unique_lock<std::mutex>& lock) {
    BodyPipe& pipe = state_->pipe;
    if (pipe.fetching || pipe.ended || state_->gate.closing() || state_->error != ERROR_SUCCESS) {
        return;
    }
    pipe.fetching = true;
    lock.unlock();
    queryBody(*state_);
    lock.lock();
}

void RequestHandle::close() {
    state_->gate.close();
}

void CALLBACK onRequestStatus(HINTERNET /*handle*/, DWORD_PTR context, DWORD status, LPVOID info,
                              DWORD infoLength) {
    if (context == 0) {
        return;
    }
    auto* request = reinterpret_cast<RequestContext*>(context);
    RequestState& state = *request->state;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            complete(state, ERROR_SUCCESS);
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            readPiece(state, *static_cast<const DWORD*>(info));
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            gatherPiece(state, infoLength);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const DWORD error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
            if (readingBody(state)) {
                endBody(state, error);
            } else {
                complete(state, error);
            }
            break;
        }
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            delete request;
            break;
        default:
            break;
    }
}

}  // namespace qorvel::http
