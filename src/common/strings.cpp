/*
 * Both functions fold case through one helper that tests the range A to Z directly, so the result
 * does not depend on the C locale.
 */
#include "common/strings.h"

#include <algorithm>

namespace qorvel {
namespace {

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string asciiLower(std::string_view text) {
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(), lowerAscii);
    return lowered;
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    // Texts of different length compare unequal.
    return std::ranges::equal(a, b, [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

}  // namespace qorvel
