/*
 * Fills a buffer with random bytes from the Linux kernel, in as many calls as it takes.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qorvel::platform {

Status secureRandom(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Part of the buffer may be filled by now; callers must not use it after a failure.
            return fail(std::string("读取系统随机数失败: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace qorvel::platform
