/*
 * Fills a buffer with random bytes from the system's preferred generator, in pieces because one
 * call counts in ULONG. An empty buffer succeeds without a call.
 */
#include "platform/random.h"

#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <string>

namespace qorvel::platform {

Status secureRandom(std::span<std::uint8_t> bytes) {
    constexpr std::size_t maxPiece = std::numeric_limits<ULONG>::max();
    while (!bytes.empty()) {
        const std::size_t piece = std::min(bytes.size(), maxPiece);
        const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(piece),
                                                BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        // Pieces before the failing one are already filled, so after an error the buffer must not
        // be taken as random throughout.
        if (!BCRYPT_SUCCESS(status)) {
            std::array<char, 32> code{};
            std::snprintf(code.data(), code.size(), "NTSTATUS 0x%08lX", static_cast<unsigned long>(status));
            return fail(std::string("读取系统随机数失败: ") + code.data());
        }
        bytes = bytes.subspan(piece);
    }
    return {};
}

}  // namespace qorvel::platform
