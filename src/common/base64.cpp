/*
 * Converts between bytes and Base64 text in groups of three bytes and four characters, each group
 * passing through a 24-bit integer. The encoder fills a short last group with zero bits and the
 * decoder insists on those zeros, so each byte sequence has exactly one accepted text.
 */
#include "common/base64.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace qorvel {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int notInAlphabet = -1;

constexpr std::array<int, 256> makeDecodeTable() {
    std::array<int, 256> table{};
    table.fill(notInAlphabet);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        // Indexed through unsigned char, as a plain char may be negative.
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }
    return table;
}

constexpr std::array<int, 256> decodeTable = makeDecodeTable();

}  // namespace

std::string encodeBase64Std(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::uint32_t byte = i < count ? static_cast<unsigned char>(bytes[at + i]) : 0U;
            group = (group << 8) | byte;
        }
        for (std::size_t i = 0; i < 4; ++i) {
            // A group of count bytes needs count + 1 digits. The single byte "M" (0x4D) makes the
            // group 0x4D0000, whose first digits are 19 and 16, giving "TQ==".
            text += i <= count ? alphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
        }
    }
    return text;
}

std::string encodeBase64Std(std::span<const std::uint8_t> bytes) {
    return encodeBase64Std(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string> decodeBase64Std(std::string_view text) {
    if (text.size() % 4 != 0) {
        return fail("Base64 文本长度不是 4 的倍数");
    }
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool lastGroup = at + 4 == text.size();
        const std::size_t digits = lastGroup ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            // The padding of the last group reads as zero; an "=" anywhere else is not in the
            // table and fails.
            const int value = i < digits ? decodeTable[static_cast<unsigned char>(text[at + i])] : 0;
            if (value == notInAlphabet) {
                return fail("Base64 文本含有无效字符");
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        const std::size_t byteCount = digits - 1;
        // Tests the bits below the decoded bytes. "TR==" gives 0x4D1000 with one byte to keep, and
        // its low 16 bits are not zero, so it is refused. A full group has an empty mask.
        if ((group & ((1U << (8 * (3 - byteCount))) - 1)) != 0) {
            return fail("Base64 文本的填充位不为零");
        }
        for (std::size_t i = 0; i < byteCount; ++i) {
            bytes += static_cast<char>((group >> (16 - 8 * i)) & 0xFF);
        }
    }
    return bytes;
}

}  // namespace qorvel
