#pragma once

// What one WinHTTP request handle shares with the status callback: the handle itself, the completion of
// its steps and its body, fetched ahead of the reader through a chain of steps that the callback starts
// itself.
//
// Rules that keep the handle and this state sound:
// - The state lives until the handle's closing notice, not just as long as its Exchange: a step that
//   was given up may still complete, and WinHTTP reads the request body from and writes each piece
//   into this state until then.
// - At most one step of the chain is outstanding. `fetching` is true from the moment a step is started
//   until a completion decides to start no further one (a part waits, the body ended or failed, the
//   handle was closed); only then may the reader start the chain again.
// - Every call of the chain on the handle passes the state's gate (CallGate): it enters before it
//   looks at the closing mark and leaves once the call returned. Closing sets the mark; the handle is
//   closed by whoever finds the mark set and no call in flight, the closer at once or else the last
//   call to leave. So no call ever reaches a closed handle, whose value WinHTTP may give to another
//   request at once, and closing never waits for a WinHTTP thread.
// - Leaving the gate is the last thing a call of the chain does with the state: closing the handle may
//   bring its closing notice at once, which ends the state.
// - The reader is woken once `wanted` bytes wait while it waits (0: it doesn't wait). It asks for a
//   part first and lowers `wanted` to a single byte once its gathering time has passed, so that from
//   then on whatever arrives wakes it; the chain never wakes it per piece while it gathers a part.

#include <windows.h>
#include <winhttp.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/http/http_client.h"
#include "platform/http/win32/internet_handle.h"

namespace qorvel::http {

// The most the chain gathers ahead of the reader, and so the most one read hands over.
inline constexpr std::size_t gatherLimit = std::size_t{1024} * 1024;

// Holds the request handle and keeps the chain's calls on it and its closing in one atomic word (bit 0:
// closing was asked for; the rest: calls in flight), so that exactly one party closes the handle, and
// only once no call is in flight.
class CallGate {
public:
    void open(HINTERNET handle) { handle_ = handle; }
    [[nodiscard]] HINTERNET handle() const { return handle_; }
    [[nodiscard]] bool closing() const { return (word_ & closedBit) != 0; }

    // False when closing was asked for: then no call may be made, and the caller still must leave.
    bool enter();
    void leave();
    // Marks the gate closed; closes the handle unless a call is in flight, whose leaving then does.
    void close();

private:
    static constexpr unsigned closedBit = 1;
    static constexpr unsigned oneCall = 2;
    void closeHandle();

    std::atomic<unsigned> word_ = 0;
    std::atomic<HINTERNET> handle_ = nullptr;
};

struct BodyPipe {
    std::vector<char> gathered;  // arrived; not yet taken from `taken` on
    std::size_t taken = 0;
    std::size_t wanted = 0;
    bool fetching = false;
    bool ended = false;
    std::array<char, Response::chunkSize> piece{};  // what one read fills

    [[nodiscard]] std::size_t pending() const { return gathered.size() - taken; }
    // Moves up to the buffer's size of what waits into it.
    std::size_t take(std::span<char> buffer);
};

struct RequestState {
    std::mutex mutex;
    std::condition_variable changed;
    bool completed = false;  // the step started last has completed, with `error`
    DWORD error = ERROR_SUCCESS;
    std::string body;  // what WinHTTP sends
    BodyPipe pipe;
    CallGate gate;
};

// A request handle tied to its state through the handle's context value. Closing it, explicitly or
// on destruction, is the handle's only close path.
class RequestHandle {
public:
    RequestHandle() = default;
    ~RequestHandle() { close(); }
    RequestHandle(const RequestHandle&) = delete;
    RequestHandle& operator=(const RequestHandle&) = delete;

    // Takes an opened request handle and makes its notices report to the state, under a use of WinHTTP
    // that lasts until the closing notice.
    Status attach(InternetHandle handle);
    // Null once the handle was closed.
    [[nodiscard]] HINTERNET get() const { return state_->gate.handle(); }
    // The context value, which a send must pass along again.
    [[nodiscard]] DWORD_PTR context() const { return context_; }
    [[nodiscard]] RequestState& state() const { return *state_; }

    // Starts the chain unless it runs or the body settled. Called with the state's lock held through
    // `lock`, which it leaves held.
    void fetch(std::unique_lock<std::mutex>& lock);
    // Never waits: a call of the chain still in flight closes the handle as it returns.
    void close();

private:
    std::shared_ptr<RequestState> state_ = std::make_shared<RequestState>();
    DWORD_PTR context_ = 0;
};

// The session's status callback. Handles without a context value (session, connection) are ignored.
void CALLBACK onRequestStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                              DWORD infoLength);

}  // namespace qorvel::http
