#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/error.h"

namespace qorvel::platform {

// A running process of the current user, held open: while the object lives the system gives its id to no
// other process, so ending it ends this process or, once it has ended, none.
class UserProcess {
public:
    UserProcess() = default;
    UserProcess(const UserProcess&) = delete;
    UserProcess& operator=(const UserProcess&) = delete;
    virtual ~UserProcess() = default;

    [[nodiscard]] virtual std::int64_t pid() const = 0;
    // The full path of the program file that the process runs.
    [[nodiscard]] virtual Result<std::filesystem::path> image() const = 0;
    // Ends the process at once, without asking it (what "结束任务" does).
    [[nodiscard]] virtual Status end() = 0;
    // True when the process has ended within `limit`.
    [[nodiscard]] virtual Result<bool> waitForEnd(std::chrono::milliseconds limit) = 0;
};

// The processes that run as the current user's account (same user SID), this process aside. Processes
// that can't be opened or whose user can't be read (another user's, the system's) are left out.
[[nodiscard]] Result<std::vector<std::unique_ptr<UserProcess>>> otherProcessesOfThisUser();

}  // namespace qorvel::platform
