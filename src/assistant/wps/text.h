#pragma once

#include <string_view>

namespace qorvel::wps {

// `text` without white space at either end.
[[nodiscard]] constexpr std::string_view trimSpace(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace qorvel::wps
