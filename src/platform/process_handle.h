#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "common/error.h"

namespace qorvel::platform {

// Another program's process, held open: while the object lives the system gives its id to no other
// process, so an id handed on (to taskkill) reaches this process or, once it has ended, none.
class HeldProcess {
public:
    HeldProcess() = default;
    HeldProcess(const HeldProcess&) = delete;
    HeldProcess& operator=(const HeldProcess&) = delete;
    virtual ~HeldProcess() = default;

    [[nodiscard]] virtual std::int64_t pid() const = 0;
    // The full path of the program file that the process runs.
    [[nodiscard]] virtual Result<std::filesystem::path> image() const = 0;
    // Ends the process at once, without asking it (what "结束任务" does).
    [[nodiscard]] virtual Status end() = 0;
    // True when the process has ended within `limit`; a zero limit asks whether it has already.
    [[nodiscard]] virtual Result<bool> waitForEnd(std::chrono::milliseconds limit) = 0;
};

// Opens the process with the id for ending it and waiting for its end. Fails with ErrorCode::notFound
// when no process has the id (any more).
[[nodiscard]] Result<std::unique_ptr<HeldProcess>> holdProcess(std::int64_t pid);

}  // namespace qorvel::platform
