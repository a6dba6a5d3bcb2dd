/*
 * Builds integers from bytes with the lowest byte first, each wider read joining two narrower
 * ones. Shifting single bytes makes the result independent of the host's byte order and alignment.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qorvel::updater::zip {

// Little-endian fields of ZIP records; the caller has checked that the bytes are there.
[[nodiscard]] inline std::uint16_t readLe16(std::string_view bytes, std::size_t pos) {
    // Plain char may be signed, and a byte such as 0x80 would then spread ones into the upper
    // bits.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[pos]) |
                                      (static_cast<unsigned char>(bytes[pos + 1]) << 8U));
}

[[nodiscard]] inline std::uint32_t readLe32(std::string_view bytes, std::size_t pos) {
    return static_cast<std::uint32_t>(readLe16(bytes, pos)) |
           (static_cast<std::uint32_t>(readLe16(bytes, pos + 2)) << 16U);
}

[[nodiscard]] inline std::uint64_t readLe64(std::string_view bytes, std::size_t pos) {
    return static_cast<std::uint64_t>(readLe32(bytes, pos)) |
           (static_cast<std::uint64_t>(readLe32(bytes, pos + 4)) << 32U);
}

}  // namespace qorvel::updater::zip
