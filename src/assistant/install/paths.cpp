/*
 * Compares paths and cuts up command lines as plain text; the disk is not consulted and parts such
 * as ".." are not resolved.
 */
#include "assistant/install/paths.h"

#include <algorithm>

#include "common/strings.h"

namespace qorvel::install {
namespace {

// Both "C:/Apps/" and "c:\apps" become "c:\apps".
std::string comparable(std::string_view path) {
    std::string text = asciiLower(path);
    std::ranges::replace(text, '/', '\\');
    while (text.ends_with('\\')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

bool sameWindowsPath(std::string_view a, std::string_view b) {
    return comparable(a) == comparable(b);
}

std::string programOfCommand(std::string_view command) {
    const auto start = command.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return {};
    }
    command.remove_prefix(start);
    if (command.starts_with('"')) {
        const auto end = command.find('"', 1);
        // The count leaves out the opening quote: in "a b" -x the closing quote is at 4, so 3
        // characters are taken. Without one, the rest is taken.
        return std::string(command.substr(1, end == std::string_view::npos ? end : end - 1));
    }
    return std::string(command.substr(0, command.find_last_not_of(" \t") + 1));
}

}  // namespace qorvel::install
