#pragma once

#include <string>
#include <string_view>

namespace qorvel {

// Lower-cases the ASCII letters and leaves every other byte alone, so UTF-8 text stays intact.
[[nodiscard]] std::string asciiLower(std::string_view text);

// Compares two texts with ASCII letters folded to one case.
[[nodiscard]] bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace qorvel
