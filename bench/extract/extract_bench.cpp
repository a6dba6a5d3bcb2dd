// Extracts a release archive over an install folder as the updater does (checks that write nothing,
// writing pass, install transaction, commit), for timing against unzip from outside: extract_bench ARCHIVE
// FOLDER
#include <cstdlib>
#include <iostream>

#include "updater/extract/extract.h"

int main(int argc, char** argv) {
    using namespace qorvel::updater;
    if (argc != 3) {
        std::cerr << "usage: extract_bench ARCHIVE FOLDER\n";
        return 2;
    }
    UpdateChannel channel(updateChannelCapacity);
    ChannelDrain window(channel);
    auto prepared = prepareUpdate({}, argv[1], argv[2]);
    if (!prepared) {
        std::cerr << prepared.error().text() << '\n';
        return EXIT_FAILURE;
    }
    auto transaction = extractUpdate({}, channel, **prepared);
    if (!transaction) {
        std::cerr << transaction.error().text() << '\n';
        return EXIT_FAILURE;
    }
    if (auto committed = (*transaction)->commit(); !committed) {
        std::cerr << committed.error().text() << '\n';
        return EXIT_FAILURE;
    }
    if (auto dropped = (*transaction)->dropBackup(); !dropped) {
        std::cerr << dropped.error().text() << '\n';
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
