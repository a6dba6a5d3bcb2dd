#pragma once

// Natively only: a child process ended at a chosen step, so that the disk holds what a killed process
// leaves (the same files, ids and times), not a copy of it.
#if !defined(_WIN32)

#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>

namespace qorvel::testing {

enum class ChildEnd { killed, finished, failed };

// Runs `work` in a child process that ends at once, without unwinding, at its step number `killAt`
// (counted from 1 over the calls of the step function it is given). `work` returns false when something
// it checks fails.
inline ChildEnd runKilledAtStep(std::size_t killAt,
                                const std::function<bool(const std::function<void()>& step)>& work) {
    constexpr int killedStatus = 3;
    constexpr int failedStatus = 4;
    const pid_t child = ::fork();
    if (child == 0) {
        std::size_t steps = 0;
        const bool worked = work([&steps, killAt] {
            if (++steps == killAt) {
                ::_exit(killedStatus);
            }
        });
        ::_exit(worked ? 0 : failedStatus);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return ChildEnd::failed;
    }
    switch (WEXITSTATUS(status)) {
        case killedStatus:
            return ChildEnd::killed;
        case 0:
            return ChildEnd::finished;
        default:
            return ChildEnd::failed;
    }
}

}  // namespace qorvel::testing

#endif
