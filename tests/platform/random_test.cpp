/*
 * Checks that secureRandom changes a zeroed buffer, gives other bytes on the next call, and
 * succeeds with nothing to fill.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace qorvel::platform {
namespace {

TEST(SecureRandom, FillsWithFreshBytesEachTime) {
    std::array<std::uint8_t, 32> first{};
    std::array<std::uint8_t, 32> second{};
    ASSERT_TRUE(secureRandom(first));
    ASSERT_TRUE(secureRandom(second));
    // All 32 bytes being zero by chance is practically impossible.
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](std::uint8_t b) { return b != 0; }));
    EXPECT_NE(first, second);
    EXPECT_TRUE(secureRandom({}));
}

}  // namespace
}  // namespace qorvel::platform
