#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>

#include "updater/extract/extract.h"

namespace qorvel::testing {

// Both passes as the updater runs them: the checks that write nothing, then the extraction.
inline Result<std::unique_ptr<updater::InstallTransaction>> extractArchive(
    const std::filesystem::path& archive, const std::filesystem::path& installDir,
    updater::UpdateChannel& channel, const std::stop_token& ctx = {},
    updater::TransactionProbe probe = {}) {
    auto prepared = updater::prepareUpdate(ctx, archive, installDir);
    if (!prepared) {
        return std::unexpected(prepared.error());
    }
    return updater::extractUpdate(ctx, channel, **prepared, std::move(probe));
}

}  // namespace qorvel::testing
