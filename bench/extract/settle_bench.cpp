// Times the undo of an update that added only new files, as a rollback or a settle runs it: settle_bench
// FOLDER COUNT. The files are placed in batches of 256, as the extraction does.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "updater/extract/install_transaction.h"

namespace {

using namespace qorvel;
using namespace qorvel::updater;

// Stages count files numbered from first, then hands them to placeFiles in one call. The first
// error ends the batch before anything in it is placed.
Status placeBatch(InstallTransaction& transaction, std::size_t first, std::size_t count) {
    std::vector<Placement> placements;
    for (std::size_t i = first; i < first + count; ++i) {
        auto staged = transaction.stageFile();
        if (!staged) {
            return std::unexpected(staged.error());
        }
        const std::string content = "file " + std::to_string(i);
        if (auto written = staged->output.write(content); !written) {
            return written;
        }
        // Closed here rather than left to the destructor, so that a failure to close is reported
        // and the file is no longer open when placeFiles runs.
        if (auto closed = staged->output.close(); !closed) {
            return closed;
        }
        // Each folder holds up to 256 files: number 300 becomes new1/300.txt. The staged number
        // ties this target path to the file just written.
        placements.push_back({.relative = "new" + std::to_string(i / 256) + "/" + std::to_string(i) + ".txt",
                              .staged = staged->number});
    }
    return transaction.placeFiles(placements);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: settle_bench FOLDER COUNT\n";
        return 2;
    }
    const std::size_t count = std::stoul(argv[2]);
    auto transaction = InstallTransaction::begin(argv[1]);
    if (!transaction) {
        std::cerr << transaction.error().text() << '\n';
        return EXIT_FAILURE;
    }
    // Equal to the divisor in placeBatch, so each batch fills one folder of its own. A count of
    // 600 gives batches of 256, 256 and 88, the last cut short by std::min.
    constexpr std::size_t batch = 256;
    for (std::size_t first = 0; first < count; first += batch) {
        if (auto placed = placeBatch(**transaction, first, std::min(batch, count - first)); !placed) {
            std::cerr << placed.error().text() << '\n';
            return EXIT_FAILURE;
        }
    }
    // Started after all batches are placed, so staging and placing stay out of the figure. The
    // transaction is never committed, which leaves rollback everything to undo.
    const auto start = std::chrono::steady_clock::now();
    if (auto undone = (*transaction)->rollback(); !undone) {
        std::cerr << undone.error().text() << '\n';
        return EXIT_FAILURE;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::cout << "undo of " << count << " new files: " << took.count() << " s\n";
    return EXIT_SUCCESS;
}
