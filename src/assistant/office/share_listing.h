#pragma once

#include <string>
#include <string_view>

// The system's share listing as Windows PowerShell gives it.
namespace qorvel {

// The PowerShell script that lists the shares as JSON, written in UTF-8. Progress records (a module's
// first use) would otherwise be written into the listing too.
inline constexpr std::string_view shareListingScript =
    "$ProgressPreference = 'SilentlyContinue'\n"
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8\n"
    "$shares = Get-WmiObject -Class Win32_Share | Select-Object Name, Path | ConvertTo-Json\n"
    "Write-Output $shares\n";

// The listing's text in UTF-8. PowerShell versions that ignore the script's output encoding write in the
// console's code page (GBK on Chinese Windows): output that is valid UTF-8 is taken as it is (after a
// byte order mark), anything else is read as GBK.
[[nodiscard]] std::string shareListingText(std::string_view output);

// Whether a listed path lost characters on the way: written in a code page that lacks them ('?') or
// not decodable (U+FFFD). Such a path names no folder that could be checked.
[[nodiscard]] bool lostCharacters(std::string_view path);

}  // namespace qorvel
