#include "assistant/localhttp/backup_names.h"

#include <algorithm>
#include <array>

#include "common/strings.h"

namespace qorvel::localhttp {
namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// A rooted name replaces the data directory when joined; a colon names a drive or an alternate data
// stream; a NUL would cut the path short in the OS.
bool isPlainRelative(std::string_view name) {
    if (!name.empty() && isSeparator(name.front())) {
        return false;
    }
    return name.find(':') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Windows maps these names to devices in any folder and whatever the extension.
bool isDeviceName(std::string_view component) {
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    const std::string lowered = asciiLower(stem);
    static constexpr std::array<std::string_view, 6> plain{"con", "prn", "aux", "nul", "conin$", "conout$"};
    if (std::ranges::find(plain, lowered) != plain.end()) {
        return true;
    }
    const std::string_view text = lowered;
    if (!text.starts_with("com") && !text.starts_with("lpt")) {
        return false;
    }
    const std::string_view digit = text.substr(3);
    const bool isDigit = digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9';
    const bool isSuperscript = digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
    return isDigit || isSuperscript;
}

// Windows drops trailing dots and blanks, so "doc." would open "doc" behind the check's back.
bool isShortenedByWindows(std::string_view component) {
    return component.back() == '.' || component.back() == ' ';
}

// Applies one component; false when it climbs out or can't be taken as it is written.
bool push(RelativePath& path, std::string_view component) {
    if (component.empty() || component == ".") {
        return true;
    }
    if (component == "..") {
        if (path.empty()) {
            return false;
        }
        path.pop_back();
        return true;
    }
    if (isShortenedByWindows(component) || isDeviceName(component)) {
        return false;
    }
    path.emplace_back(component);
    return true;
}

}  // namespace

std::optional<RelativePath> joinInside(std::initializer_list<std::string_view> names) {
    RelativePath path;
    for (std::string_view name : names) {
        if (!isPlainRelative(name)) {
            return std::nullopt;
        }
        while (!name.empty()) {
            const auto end = std::ranges::find_if(name, isSeparator) - name.begin();
            if (!push(path, name.substr(0, static_cast<std::size_t>(end)))) {
                return std::nullopt;
            }
            name.remove_prefix(std::min(name.size(), static_cast<std::size_t>(end) + 1));
        }
    }
    if (path.empty()) {
        return std::nullopt;
    }
    return path;
}

std::string pathKey(const RelativePath& path) {
    std::string key;
    for (const std::string& component : path) {
        if (!key.empty()) {
            key += '\\';
        }
        key += asciiLower(component);
    }
    return key;
}

}  // namespace qorvel::localhttp
