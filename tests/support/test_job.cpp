// Linked into every Windows test program: puts the program, and so every process it starts and whatever
// those start, in a job that ends them all when the program ends, however it ends. Nothing a test
// started can then stay behind holding the test runner's output pipe, a fixed port or a folder.
#include <windows.h>

#include <cstdio>

namespace {

// The handle is never closed here: the system closes it as the process ends, after its exit code is set.
// Closing it earlier would end this process too, and the runner would see that code instead of ours.
bool joinKillOnCloseJob() noexcept {
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    const bool joined =
        job != nullptr &&
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)) != FALSE &&
        AssignProcessToJobObject(job, GetCurrentProcess()) != FALSE;
    if (!joined) {
        std::fprintf(stderr,
                     "warning: no job for this test program (error %lu): processes it starts may "
                     "outlive it\n",
                     GetLastError());
    }
    return joined;
}

[[maybe_unused]] const bool inKillOnCloseJob = joinKillOnCloseJob();

}  // namespace
