// One download of run.sh: downloadUpdate of the address into the folder, with the channel drained as the
// window drains it. Prints the transfer's seconds, its size and the process's peak memory.
//
//   download_bench <address> <folder>

// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <thread>

#include "updater/download/download.h"

int main(int argc, char** argv) {
    using namespace qorvel::updater;
    if (argc != 3) {
        std::fputs("usage: download_bench <address> <folder>\n", stderr);
        return 2;
    }
    UpdateChannel channel(updateChannelCapacity);
    std::size_t messages = 0;
    std::jthread window([&] {
        while (channel.receive()) {
            ++messages;
        }
    });

    const auto start = std::chrono::steady_clock::now();
    const auto path = downloadUpdate({}, channel, argv[1], argv[2]);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    channel.close();
    window.join();
    if (!path) {
        std::fprintf(stderr, "%s\n", path.error().text().c_str());
        return 1;
    }

    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    std::printf("seconds=%.3f bytes=%llu peak_working_set_kib=%llu peak_private_kib=%llu messages=%zu\n",
                seconds.count(), static_cast<unsigned long long>(std::filesystem::file_size(*path)),
                static_cast<unsigned long long>(memory.PeakWorkingSetSize / 1024),
                static_cast<unsigned long long>(memory.PeakPagefileUsage / 1024), messages);
    return 0;
}
