#pragma once

// An event loop whose timed work needs no timer. On Windows an io_context's first timer starts a
// thread that then waits for the rest of the loop's life, which a resident program pays for in memory
// while it idles. Work due at a time is handed to the loop's runner instead: it waits for the next
// event no longer than until the earliest such work is due, and without limit while none is.

#include <chrono>
#include <functional>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace qorvel::loop {

using Clock = std::chrono::steady_clock;

// Runs `work` on the loop's thread once `when` has come, or a moment later, when the loop is run by
// runLoop. Called on the loop's thread only.
void callAt(boost::asio::io_context& loop, Clock::time_point when, std::function<void()> work);

// Runs the loop and the work given to callAt until the loop is stopped. A fault that escapes a handler
// costs that handler, not the loop; it is logged as "<faultContext>: <fault>".
void runLoop(boost::asio::io_context& loop, const char* faultContext);

}  // namespace qorvel::loop
