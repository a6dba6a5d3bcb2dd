#include <array>
#include <cstdio>

#include "platform/process.h"

namespace qorvel::platform {

std::string exitCodeText(std::uint32_t exitCode) {
    // Small codes are the program's own; large ones are system status codes, which read better in hex.
    std::array<char, 16> number{};
    std::snprintf(number.data(), number.size(), exitCode < 0x10000 ? "%lu" : "0x%08lX",
                  static_cast<unsigned long>(exitCode));
    return std::string("程序以退出码 ") + number.data() + " 结束";
}

}  // namespace qorvel::platform
