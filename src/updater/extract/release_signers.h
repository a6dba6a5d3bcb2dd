#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>

#include "common/error.h"
#include "platform/signature.h"
#include "updater/extract/extract.h"

namespace qorvel::updater {

// How a file's signature is read: platform::fileSignature, or a stand-in in tests.
using SignatureReader = std::function<platform::FileSignature(const std::filesystem::path&)>;

// A release may replace a signed assistant only when every program and library it writes (.exe, .dll in
// any letter case) carries a valid signature of the same publisher: the same organisation and common
// name as the running program's signer, whatever the key (certificates are renewed). Each of them is
// written to `tempDir` for the check and removed after it. An assistant without a signature (a
// development build) is not protected: nothing is checked then, and `log` says so. A refusal names the
// file and why (both signers, for another publisher); `log` also gets the publisher checked against and
// the system's reason for an invalid signature.
[[nodiscard]] Status checkReleaseSigners(const std::stop_token& ctx, const PreparedRelease& release,
                                         const std::filesystem::path& runningProgram,
                                         const std::filesystem::path& tempDir, const SignatureReader& read,
                                         const std::function<void(std::string_view)>& log);

}  // namespace qorvel::updater
