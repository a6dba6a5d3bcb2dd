#pragma once

#include <string>
#include <string_view>

namespace qorvel::win32 {

// UTF-8 to UTF-16 for the wide Windows functions. Ill-formed UTF-8 becomes U+FFFD.
[[nodiscard]] std::wstring toWide(std::string_view utf8);

// UTF-16 from Windows to UTF-8. Unpaired surrogates become U+FFFD.
[[nodiscard]] std::string toUtf8(std::wstring_view wide);

}  // namespace qorvel::win32
