// Events per second of the logger into its rotating file, next to plain writes of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "log/log.h"
#include "log/logger.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace qorvel;

constexpr std::uint64_t maxFileBytes = 10ULL * 1024 * 1024;

void logTypicalEvent() {
    log::info()
        .str("type", "docx")
        .str("task_id", "3f2a9c1e-5b7d-4e8a-9f60-1c2d3e4f5a6b")
        .num("bytes", 18342)
        .msg("[backup/write] 收到请求");
}

// Installs a file logger without console copy (the console is a separate cost) for one benchmark.
class ScopedFileLogger {
public:
    explicit ScopedFileLogger(const fs::path& path) {
        log::RotationSettings settings;
        settings.path = path;
        previous_ = log::replaceLogger(std::make_unique<log::FileLogger>(
            log::Clock{}, std::make_unique<log::RotatingFileWriter>(std::move(settings)),
            [](std::string_view) {}));
    }
    ~ScopedFileLogger() { log::replaceLogger(std::move(previous_)); }
    ScopedFileLogger(const ScopedFileLogger&) = delete;
    ScopedFileLogger& operator=(const ScopedFileLogger&) = delete;

private:
    std::unique_ptr<log::Logger> previous_;
};

// The line the logger writes for the typical event.
std::string typicalLine() {
    const testing::TempFolder folder("qorvel-log-bench");
    {
        const ScopedFileLogger logger(folder.path() / "sample.log");
        logTypicalEvent();
    }
    std::string line(static_cast<std::size_t>(fs::file_size(folder.path() / "sample.log")), '\0');
    std::FILE* file = std::fopen((folder.path() / "sample.log").c_str(), "rb");
    const std::size_t read = std::fread(line.data(), 1, line.size(), file);
    std::fclose(file);
    line.resize(read);
    return line;
}

void BM_LoggerToRotatingFile(benchmark::State& state) {
    const testing::TempFolder folder("qorvel-log-bench");
    const ScopedFileLogger logger(folder.path() / "app_all_levels_zero.log");
    for (auto _ : state) {
        logTypicalEvent();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerToRotatingFile)->UseRealTime();

// std::fwrite of the same line into a buffered file that starts over at the same size limit;
// `flushEachLine` adds the flush that the logger does so that a crash loses nothing written.
void plainWrite(benchmark::State& state, bool flushEachLine) {
    const testing::TempFolder folder("qorvel-log-bench");
    const std::string line = typicalLine();
    std::FILE* file = std::fopen((folder.path() / "plain.log").c_str(), "wb");
    std::uint64_t size = 0;
    for (auto _ : state) {
        if (size + line.size() > maxFileBytes) {
            std::rewind(file);
            size = 0;
        }
        std::fwrite(line.data(), 1, line.size(), file);
        if (flushEachLine) {
            std::fflush(file);
        }
        size += line.size();
    }
    std::fclose(file);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(line.size()) + " bytes a line");
}

void BM_PlainBufferedWrite(benchmark::State& state) {
    plainWrite(state, false);
}
BENCHMARK(BM_PlainBufferedWrite)->UseRealTime();

void BM_PlainWriteFlushedEachLine(benchmark::State& state) {
    plainWrite(state, true);
}
BENCHMARK(BM_PlainWriteFlushedEachLine)->UseRealTime();

}  // namespace
