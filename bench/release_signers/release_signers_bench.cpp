// What the signature check adds to the checks before the assistant is ended: the release archive is
// prepared (opened, every entry read through its CRC-32, space checked) with and without the check of its
// programs' signers, a number of times each, alternating. Prints the median of each and their difference.
// A measurement, not a test.
//
//   release_signers_bench.exe <release.zip> <installed assistant> <rounds>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/signature.h"
#include "updater/extract/extract.h"
#include "updater/extract/release_signers.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// One prepare, in milliseconds; exits when the release is refused.
double prepareOnce(const fs::path& archive, const fs::path& installed, const fs::path& temp, bool signers) {
    const auto start = Clock::now();
    auto prepared = qorvel::updater::prepareUpdate({}, archive, temp / "install");
    if (!prepared) {
        std::fprintf(stderr, "%s\n", prepared.error().text().c_str());
        std::exit(1);
    }
    if (signers) {
        auto checked = qorvel::updater::checkReleaseSigners({}, **prepared, installed, temp,
                                                            qorvel::platform::fileSignature,
                                                            [](std::string_view) {});
        if (!checked) {
            std::fprintf(stderr, "%s\n", checked.error().text().c_str());
            std::exit(1);
        }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fputs("usage: release_signers_bench <release.zip> <installed assistant> <rounds>\n", stderr);
        return 2;
    }
    const fs::path archive = argv[1];
    const fs::path installed = argv[2];
    const int rounds = std::stoi(argv[3]);
    const fs::path temp = fs::temp_directory_path() / "qorvel-signers-bench";
    fs::create_directories(temp / "install");
    std::vector<double> without;
    std::vector<double> with;
    prepareOnce(archive, installed, temp, true);  // warm: caches, the trust providers' DLLs
    for (int i = 0; i < rounds; ++i) {
        without.push_back(prepareOnce(archive, installed, temp, false));
        with.push_back(prepareOnce(archive, installed, temp, true));
    }
    fs::remove_all(temp);
    std::printf("prepare without the signature check: %.1f ms (median of %d)\n", median(without), rounds);
    std::printf("prepare with the signature check:    %.1f ms\n", median(with));
    std::printf("added by the check:                  %.1f ms\n", median(with) - median(without));
    return 0;
}
