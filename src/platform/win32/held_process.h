#pragma once

#include <windows.h>

#include <memory>

#include "platform/process_handle.h"
#include "platform/win32/handle.h"

namespace qorvel::win32 {

// The process with the id, opened with at least SYNCHRONIZE and PROCESS_QUERY_LIMITED_INFORMATION. Ending
// it asks for that right only then, so a process that can't be ended can still be held and watched.
[[nodiscard]] std::unique_ptr<platform::HeldProcess> heldProcess(DWORD pid, UniqueHandle process);

}  // namespace qorvel::win32
