#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "updater/extract/install_transaction.h"

namespace qorvel::testing {

// Stages each content as the extraction does (written, on the disk, closed), then places them all with
// one placement.
inline Status placeContents(updater::InstallTransaction& transaction,
                            std::span<const std::pair<std::filesystem::path, std::string_view>> files) {
    std::vector<updater::Placement> placements;
    for (const auto& [relative, content] : files) {
        auto staged = transaction.stageFile();
        if (!staged) {
            return std::unexpected(staged.error());
        }
        if (auto written = staged->output.write(std::span(content.data(), content.size())); !written) {
            return written;
        }
        if (auto flushed = staged->output.flush(); !flushed) {
            return flushed;
        }
        if (auto closed = staged->output.close(); !closed) {
            return closed;
        }
        placements.push_back({.relative = relative, .staged = staged->number});
    }
    return transaction.placeFiles(placements);
}

inline Status placeContent(updater::InstallTransaction& transaction, const std::filesystem::path& relative,
                           std::string_view content) {
    const std::pair<std::filesystem::path, std::string_view> file{relative, content};
    return placeContents(transaction, std::span(&file, 1));
}

// Commits and drops the backup, as the updater does after the start watch.
inline Status commitAndDrop(updater::InstallTransaction& transaction) {
    if (auto committed = transaction.commit(); !committed) {
        return committed;
    }
    return transaction.dropBackup();
}

}  // namespace qorvel::testing
