#pragma once

// Where the names of a backup request lead, decided on the text alone with Windows path rules, so
// that the same decision holds on every platform the code is built for.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::localhttp {

// A path below the data directory as its components, with "." and ".." already resolved.
using RelativePath = std::vector<std::string>;

// Joins the names below the data directory, each name split at both separators, and resolves "." and
// "..". Gives nothing when the result would not lie strictly inside the data directory: a name that
// is rooted (also UNC and device prefixes) or carries a drive, a ".." that climbs out, a colon (a
// drive or a data stream), a NUL, a component that Windows would silently shorten (trailing dot or
// blank), or a device name such as NUL or COM1.
[[nodiscard]] std::optional<RelativePath> joinInside(std::initializer_list<std::string_view> names);

// The components joined with backslashes and ASCII letters lowered: one key for every spelling that
// Windows takes for the same path.
[[nodiscard]] std::string pathKey(const RelativePath& path);

}  // namespace qorvel::localhttp
