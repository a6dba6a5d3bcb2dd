#pragma once

#include <functional>

#include "common/error.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace qorvel {

// Runs `work` on a thread of its own that nobody waits for: it ends when `work` returns or with the
// process. Fails when the system gives no thread.
Status startTask(std::function<void()> work);

// The one event loop of the assistant's work that only waits (the single-instance guard's acceptor, the
// local service's connections and their time limits), so that a thread exists only where work blocks. Its
// thread starts with the first call and runs it for the rest of the process; handlers must not wait on
// anything but local files. Fails when the system gives no thread.
Result<boost::asio::io_context*> sharedLoop();

}  // namespace qorvel
