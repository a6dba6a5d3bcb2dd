#include <algorithm>
#include <cstdint>

#include "platform/file_system.h"

namespace qorvel::platform {

// File systems without ids of their own give 0 or all ones for every file.
bool FileIdentity::known() const {
    const auto all = [this](std::uint8_t value) {
        return std::ranges::all_of(id, [value](std::uint8_t byte) { return byte == value; });
    };
    return !all(0) && !all(0xFF);
}

bool sameVersion(const FileState& a, const FileState& b) {
    const bool identitiesKnown = a.identity.known() && b.identity.known();
    return a.size == b.size && a.lastWrite == b.lastWrite && (!identitiesKnown || a.identity == b.identity);
}

}  // namespace qorvel::platform
