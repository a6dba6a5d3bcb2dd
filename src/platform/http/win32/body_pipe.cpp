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

// Makes one call of the chain on the handle unless the pipe was closed; while it runs, closing waits.
// A call that fails at once ends the body with its error. The call is counted before `closed` is looked
// at, and closing marks before it looks at the count: of the two, at least one sees the other. The last
// call out takes the lock before it wakes closing, which checks the count under the lock.
template <class Call>
void callChain(RequestState& state, Call call) {
    BodyPipe& pipe = state.pipe;
    ++pipe.calls;
    const bool made = !pipe.closed;
    const DWORD error = (!made || call()) ? ERROR_SUCCESS : GetLastError();
    const bool last = --pipe.calls == 0;
    const bool wake = error != ERROR_SUCCESS || (last && pipe.closed);
    if (made && !wake) {
        return;  // the common case costs the chain no lock
    }
    {
        const std::lock_guard lock(state.mutex);
        if (!made) {
            pipe.fetching = false;
        }
        if (error != ERROR_SUCCESS) {
            settle(state, error);
        }
    }
    if (wake) {
        state.changed.notify_all();
    }
}

void queryBody(HINTERNET request, RequestState& state) {
    callChain(state, [&] { return winHttp().queryDataAvailable(request, nullptr); });
}

void readPiece(HINTERNET request, RequestState& state, DWORD available) {
    if (available == 0) {
        endBody(state, ERROR_SUCCESS);
        return;
    }
    char* piece = state.pipe.piece.data();
    const auto size = static_cast<DWORD>(std::min<std::size_t>(available, state.pipe.piece.size()));
    callChain(state, [&] { return winHttp().readData(request, piece, size, nullptr); });
}

// Keeps the piece and asks for the next until a part's worth waits for the reader.
void gatherPiece(HINTERNET request, RequestState& state, DWORD count) {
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
        queryBody(request, state);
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

Status RequestHandle::attach(InternetHandle handle) {
    handle_ = std::move(handle);
    auto use = WinHttpUse::begin();
    if (!use) {
        return fail("创建请求失败", use.error());
    }
    auto context = std::make_unique<RequestContext>(state_, std::move(*use));
    auto value = reinterpret_cast<DWORD_PTR>(context.get());
    if (winHttp().setOption(handle_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value) == FALSE) {
        return std::unexpected(winHttpError("创建请求失败", GetLastError()));
    }
    context_ = reinterpret_cast<DWORD_PTR>(context.release());  // the closing notice deletes it
    return {};
}

void RequestHandle::fetch(std::unique_lock<std::mutex>& lock) {
    BodyPipe& pipe = state_->pipe;
    if (pipe.fetching || pipe.ended || pipe.closed || state_->error != ERROR_SUCCESS) {
        return;
    }
    pipe.fetching = true;
    lock.unlock();
    queryBody(handle_.get(), *state_);
    lock.lock();
}

void RequestHandle::close() {
    if (!handle_) {
        return;
    }
    {
        std::unique_lock lock(state_->mutex);
        state_->pipe.closed = true;
        state_->changed.wait(lock, [this] { return state_->pipe.calls == 0; });
    }
    handle_.reset();
}

void CALLBACK onRequestStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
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
            readPiece(handle, state, *static_cast<const DWORD*>(info));
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            gatherPiece(handle, state, infoLength);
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
