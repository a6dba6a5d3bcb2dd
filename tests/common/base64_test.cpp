/*
 * Checks the standard Base64 encoder and decoder against known pairs, against each other and on
 * malformed text.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace qorvel {
namespace {

TEST(Base64, EncodesTheRfc4648VectorsAndDecodesThemBack) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF", "+/8="},  // the two characters past the letters and digits
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeBase64Std(c.bytes), c.text);
        const auto decoded = decodeBase64Std(c.text);
        ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().text();
        EXPECT_EQ(*decoded, c.bytes);
    }
}

TEST(Base64, EncodesByteSpansLikeText) {
    // The 24 bits split into the six-bit values 0, 1, 2 and 3, which are A, B, C and D.
    const std::array<std::uint8_t, 3> bytes = {0x00, 0x10, 0x83};
    EXPECT_EQ(encodeBase64Std(bytes), "ABCD");
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        bytes += static_cast<char>(value);
    }
    // Lengths 256 down to 252 leave 1, 0, 2, 1 and 0 bytes over after groups of three, so each
    // padding form occurs.
    for (std::size_t length = 0; length <= 4; ++length) {
        const std::string part = bytes.substr(0, bytes.size() - length);
        EXPECT_EQ(decodeBase64Std(encodeBase64Std(part)).value_or("failed"), part);
    }
}

TEST(Base64, DecoderRefusesMalformedText) {
    // Besides bad lengths, characters and padding, unused low bits must be zero: h in Zh== is 33,
    // binary 100001, and its last four bits belong to no byte.
    for (const std::string text :
         {"Zg=", "Zm9vY", "Zm9v\n", "Zm9!", "Zg=a", "====", "A===", "Zg==Zg==", "Zh==", "Zm9="}) {
        EXPECT_FALSE(decodeBase64Std(text)) << text;
    }
}

}  // namespace
}  // namespace qorvel
