// A body kept in parts as it arrives gives back the bytes it was given, in order, whatever the pieces.

#include "assistant/localhttp/body_parts.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string_view>
#include <vector>

namespace qorvel::localhttp {
namespace {

// Byte i is (i * 31 + i / 251) % 256. The first term alone would repeat after 256 bytes, so the
// second shifts it by one every 251: byte 0 is 0, while byte 256 is (7936 + 1) % 256 = 1. Parts
// joined in the wrong order are thus likely to differ.
std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + i / 251) % 256);
    }
    return bytes;
}

TEST(BodyParts, GivesBackTheBytesInOrderWhateverThePieces) {
    constexpr std::size_t part = BodyParts::partSize;
    struct Case {
        std::vector<std::size_t> pieces;
        bool whole;
    };
    // The flag follows the total against one part: part - 1 and 1 fill it exactly and stay whole,
    // while part and 1 spill into a second.
    const Case cases[] = {
        {{}, true},
        {{1}, true},
        {{part}, true},
        {{part - 1, 1}, true},
        {{part, 1}, false},
        {{3, 2 * part + 5, 64 * 1024, 1}, false},
    };
    for (const Case& c : cases) {
        const std::size_t size = std::accumulate(c.pieces.begin(), c.pieces.end(), std::size_t{0});
        const std::string bytes = patterned(size);
        BodyParts body;
        std::size_t at = 0;
        for (const std::size_t piece : c.pieces) {
            ASSERT_TRUE(body.append(std::string_view(bytes).substr(at, piece)));
            at += piece;
        }
        EXPECT_EQ(body.size(), size);
        EXPECT_EQ(body.whole(), c.whole) << size;
        // This comes last because joined() is called on an rvalue and may empty the body.
        EXPECT_TRUE(std::move(body).joined() == bytes) << size;
    }
}

}  // namespace
}  // namespace qorvel::localhttp
