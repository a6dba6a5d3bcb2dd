/*
 * Converts UUIDs between 16 bytes and text. Writing and reading share one table of dash positions,
 * so the text produced here can be read back. Parsing picks the form by length alone, strips any
 * wrapping and hands the rest to a single digit reader; generating draws the bytes from the
 * caller's source and then formats them.
 */
#include "common/uuid.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "common/strings.h"

namespace qorvel {
namespace {

constexpr std::string_view hexDigits = "0123456789abcdef";
// Offsets in the 36-character text, counting the dashes before them.
constexpr std::array<std::size_t, 4> dashPositions = {8, 13, 18, 23};
constexpr std::string_view urnPrefix = "urn:uuid:";

bool isDashPosition(std::size_t at) {
    return std::ranges::find(dashPositions, at) != dashPositions.end();
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads 32 hex digits, skipping the characters at the dash positions when `dashed` is set.
Result<Uuid> readHexDigits(std::string_view text, bool dashed) {
    // Callers pass exactly 36 characters when dashed and 32 when not; more digits would push the
    // index past the 16 bytes.
    Uuid bytes{};
    std::size_t digit = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (dashed && isDashPosition(at)) {
            if (text[at] != '-') {
                return fail("UUID 格式无效: 分隔符位置不是 \"-\"");
            }
            continue;
        }
        const int value = hexValue(text[at]);
        if (value < 0) {
            return fail("UUID 格式无效: 含有非十六进制字符");
        }
        // The second digit of a pair shifts the first into the high half: "4f" gives 0x04, then
        // 0x4F.
        bytes[digit / 2] = static_cast<std::uint8_t>((bytes[digit / 2] << 4) | value);
        ++digit;
    }
    return bytes;
}

}  // namespace

std::string formatUuidV4(std::span<const std::uint8_t, 16> randomBytes) {
    Uuid bytes;
    std::ranges::copy(randomBytes, bytes.begin());
    // Only the high half is replaced: 0xAB becomes 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    // Six random bits stay and the top two become 10: 0xFF becomes 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The text's size is the offset of the next character: after four bytes it is 8, so a dash
        // goes in before the fifth.
        if (isDashPosition(text.size())) {
            text += '-';
        }
        text += hexDigits[bytes[i] >> 4];
        text += hexDigits[bytes[i] & 0x0F];
    }
    return text;
}

Result<std::string> generateGUID_JS_Strict(const RandomSource& random) {
    // 30 free digits of four bits and the two free bits of "y" are exactly the 122 random bits of a
    // version-4 UUID, so one draw of 16 bytes gives each digit the template's uniform distribution.
    Uuid bytes{};
    if (auto drawn = random(bytes); !drawn) {
        return fail("无法生成安全的随机数", std::move(drawn.error()));
    }
    return formatUuidV4(bytes);
}

Result<Uuid> parseUuid(std::string_view text) {
    switch (text.size()) {
        case 36:
            return readHexDigits(text, true);
        case 38:
            return readHexDigits(text.substr(1, 36), true);
        case 45:
            // 45 is the nine characters of the prefix plus the 36 of the dashed form.
            if (!equalsIgnoreAsciiCase(text.substr(0, urnPrefix.size()), urnPrefix)) {
                return fail("UUID 前缀无效: " + std::string(text.substr(0, urnPrefix.size())));
            }
            return readHexDigits(text.substr(urnPrefix.size()), true);
        case 32:
            return readHexDigits(text, false);
        default:
            return fail("UUID 长度无效: " + std::to_string(text.size()));
    }
}

}  // namespace qorvel
