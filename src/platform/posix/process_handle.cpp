/*
 * Holds a process by a Linux pidfd, so that waiting for it or ending it can't reach another
 * process that later gets the same number. holdProcess opens the descriptor, and the returned
 * object closes it on destruction, which leaves the process running. Only image goes through the
 * number, and so it checks afterwards that the process has not ended.
 */
#include "platform/process_handle.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "common/error.h"

namespace qorvel::platform {
namespace {

// ESRCH, no such process, becomes notFound, so that callers can tell a process already gone from
// other failures.
Error systemError(std::string context, int code = errno) {
    return {std::move(context), Error(std::generic_category().message(code),
                                      code == ESRCH ? ErrorCode::notFound : ErrorCode::other)};
}

// A process file descriptor: it names the process itself, not its number, and becomes readable when
// the process ends.
class PosixHeldProcess final : public HeldProcess {
public:
    PosixHeldProcess(std::int64_t pid, int descriptor) : pid_(pid), descriptor_(descriptor) {}
    ~PosixHeldProcess() override { ::close(descriptor_); }
    PosixHeldProcess(const PosixHeldProcess&) = delete;
    PosixHeldProcess& operator=(const PosixHeldProcess&) = delete;

    [[nodiscard]] std::int64_t pid() const override { return pid_; }

    // Read through the number; the process is still the held one when it has not ended after the read.
    [[nodiscard]] Result<std::filesystem::path> image() const override {
        std::error_code error;
        auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error);
        if (error) {
            return std::unexpected(systemError("读取进程的程序路径失败", error.value()));
        }
        // Once the process has ended its number may belong to another, and the path just read with
        // it. The path is therefore given out only when the check itself works and shows the
        // process still running.
        if (auto ended = endedWithin(0); !ended || *ended) {
            return std::unexpected(Error("读取进程的程序路径失败", Error("进程已结束", ErrorCode::notFound)));
        }
        return path;
    }

    // Through the descriptor, which reaches this process only, even once its number is free again.
    [[nodiscard]] Status end() override {
        // Only sends the signal; waitForEnd tells when the process is gone.
        if (::syscall(SYS_pidfd_send_signal, descriptor_, SIGKILL, nullptr, 0U) < 0) {
            return std::unexpected(systemError("结束进程 (PID: " + std::to_string(pid_) + ") 失败"));
        }
        return {};
    }

    [[nodiscard]] Result<bool> waitForEnd(std::chrono::milliseconds limit) override {
        return endedWithin(limit.count());
    }

private:
    [[nodiscard]] Result<bool> endedWithin(std::chrono::milliseconds::rep milliseconds) const {
        pollfd watched{.fd = descriptor_, .events = POLLIN, .revents = 0};
        // poll takes an int and waits without end on a negative one. Clamping turns -5 into 0, a
        // check without waiting, and 3'000'000'000 into INT_MAX, about 24.8 days.
        const int ready = ::poll(
            &watched, 1, static_cast<int>(std::clamp<decltype(milliseconds)>(milliseconds, 0, INT_MAX)));
        if (ready < 0) {
            return std::unexpected(systemError("等待进程结束失败"));
        }
        return ready > 0;
    }

    std::int64_t pid_;
    int descriptor_;
};

}  // namespace

Result<std::unique_ptr<HeldProcess>> holdProcess(std::int64_t pid) {
    // Checked before the cast to pid_t, which would turn 4'294'967'297 into 1 and open the wrong
    // process.
    if (pid <= 0 || pid > INT_MAX) {
        return std::unexpected(systemError("打开进程 (PID: " + std::to_string(pid) + ") 失败", ESRCH));
    }
    const long descriptor = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U);
    if (descriptor < 0) {
        return std::unexpected(systemError("打开进程 (PID: " + std::to_string(pid) + ") 失败"));
    }
    return std::make_unique<PosixHeldProcess>(pid, static_cast<int>(descriptor));
}

}  // namespace qorvel::platform
