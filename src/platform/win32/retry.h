#pragma once

#include <windows.h>

#include <functional>

namespace qorvel::win32 {

// Runs a rename or a delete of a file again while it meets a hold that passes by itself: a real-time
// scanner, an indexer or a program that is still ending has the file open. Such holds show as a sharing
// violation, a lock violation, or (scanners) access denied. `attempt` gives ERROR_SUCCESS or the error it
// met; it is tried for 5 s, 50 ms apart, and the last attempt's result is given back.
[[nodiscard]] DWORD retryWhileHeld(const std::function<DWORD()>& attempt);

}  // namespace qorvel::win32
