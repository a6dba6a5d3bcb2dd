// Fuzz target: any bytes as a release archive. The reader must fail cleanly or read every entry within
// its declared size, and the planning pass must never give a path that leaves the install folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "updater/extract/planning.h"
#include "updater/zip/zip_archive.h"

namespace {

using qorvel::updater::zip::ZipArchive;

// Enough to reach every check; more only slows the fuzzer down on declared gigabytes of zeros.
constexpr std::size_t maxOutputPerEntry = 4 * 1024 * 1024;

void readEntries(const ZipArchive& archive) {
    std::vector<char> buffer(64 * 1024);
    for (const auto& entry : archive.entries()) {
        auto reader = archive.openEntry(entry);
        if (!reader) {
            continue;
        }
        std::size_t total = 0;
        while (total <= maxOutputPerEntry) {
            const auto count = reader->read(buffer);
            if (!count || *count == 0) {
                break;
            }
            total += *count;
            if (total > entry.uncompressedSize) {
                std::abort();  // more than declared must never come out
            }
        }
    }
}

void checkPlannedPaths(const ZipArchive& archive) {
    for (const auto& file : qorvel::updater::planExtraction(archive.entries())) {
        const std::string_view path = file.sanitizedPath;
        const bool leaves = path.starts_with("..\\") || path == ".." || path.find("\\..\\") != std::string_view::npos ||
                            path.ends_with("\\..") || path.starts_with("\\") || path.find(':') != std::string_view::npos;
        if (leaves || path.find('\0') != std::string_view::npos) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto archive = ZipArchive::open(qorvel::updater::zip::memorySource(bytes));
    if (archive) {
        readEntries(*archive);
        checkPlannedPaths(*archive);
    }
    return 0;
}
