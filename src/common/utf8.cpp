/*
 * Checks UTF-8 one sequence at a time: the lead byte gives the length and the permitted range of
 * the second byte, and later bytes need only be continuations. The validity test and the repair
 * both walk the text with this one check, so they agree on what is well formed. A length of 0
 * means failure, and a loop must handle it separately or it would never advance.
 */
#include "common/utf8.h"

#include <cstddef>
#include <cstdint>

namespace qorvel {
namespace {

struct LeadByte {
    std::size_t length;             // bytes in the whole sequence
    std::uint8_t secondMin = 0x80;  // the second byte's range is narrower for some leads, which rules
    std::uint8_t secondMax = 0xBF;  // out overlong forms, surrogates and values above U+10FFFF
};

LeadByte describeLead(std::uint8_t lead) {
    if (lead < 0x80) {
        return {1};
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {2};
    }
    // E0 80 80 would be an overlong U+0000; starting at A0 makes U+0800 the lowest value, the
    // first that needs three bytes.
    if (lead == 0xE0) {
        return {3, 0xA0, 0xBF};
    }
    // ED A0 80 would be U+D800, the first surrogate.
    if (lead == 0xED) {
        return {3, 0x80, 0x9F};
    }
    if (lead >= 0xE1 && lead <= 0xEF) {
        return {3};
    }
    if (lead == 0xF0) {
        return {4, 0x90, 0xBF};
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return {4};
    }
    // F4 8F BF BF is U+10FFFF, the last code point.
    if (lead == 0xF4) {
        return {4, 0x80, 0x8F};
    }
    // Continuation bytes, C0 and C1 (overlong only) and F5 to FF cannot start a sequence.
    return {0};
}

bool isContinuation(std::uint8_t byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const LeadByte lead = describeLead(byteAt(0));
    if (lead.length == 0 || text.size() < lead.length) {
        return 0;
    }
    if (lead.length > 1) {
        const std::uint8_t second = byteAt(1);
        if (second < lead.secondMin || second > lead.secondMax) {
            return 0;
        }
    }
    for (std::size_t i = 2; i < lead.length; ++i) {
        if (!isContinuation(byteAt(i))) {
            return 0;
        }
    }
    return lead.length;
}

bool isWellFormedUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = utf8SequenceLength(bytes.substr(at));
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string sanitizeUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = utf8SequenceLength(bytes.substr(at));
        if (length == 0) {
            text += replacementCharacter;
            // Skipping a single byte keeps a good character that follows a broken sequence: E4 BD
            // 41 gives two replacements and then "A".
            ++at;
        } else {
            text += bytes.substr(at, length);
            at += length;
        }
    }
    return text;
}

}  // namespace qorvel
