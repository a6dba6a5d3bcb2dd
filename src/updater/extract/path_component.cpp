#include "updater/extract/path_component.h"

#include <array>

#include "common/strings.h"

namespace qorvel::updater {
namespace {

// White space as Unicode counts it, in UTF-8: a name typed on a Chinese system may end in U+3000.
constexpr std::array<std::string_view, 25> whiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::size_t leadingSpaceLength(std::string_view text) {
    for (const std::string_view space : whiteSpace) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::size_t trailingSpaceLength(std::string_view text) {
    for (const std::string_view space : whiteSpace) {
        if (text.ends_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::string_view trimSpace(std::string_view text) {
    while (const std::size_t length = leadingSpaceLength(text)) {
        text.remove_prefix(length);
    }
    while (const std::size_t length = trailingSpaceLength(text)) {
        text.remove_suffix(length);
    }
    return text;
}

std::string_view trimQuotes(std::string_view text) {
    while (text.starts_with('"')) {
        text.remove_prefix(1);
    }
    while (text.ends_with('"')) {
        text.remove_suffix(1);
    }
    return text;
}

// Windows refuses these in names too, and a NUL would cut the path short when the file is opened
// ("updater.exe\0.txt" would open the updater itself).
bool isControlCharacter(char c) {
    return static_cast<unsigned char>(c) < 0x20;
}

// A device name: Windows opens the device, not a file, for "NUL", "con.txt", "COM1.log" or "lpt3 .x",
// in any letter case: the part before the first dot, without trailing blanks, names the device.
bool namesDevice(std::string_view component) {
    std::string_view base = component.substr(0, component.find('.'));
    while (base.ends_with(' ')) {
        base.remove_suffix(1);
    }
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equalsIgnoreAsciiCase(base, device)) {
            return true;
        }
    }
    if (base.size() < 4 || !(equalsIgnoreAsciiCase(base.substr(0, 3), "COM") ||
                             equalsIgnoreAsciiCase(base.substr(0, 3), "LPT"))) {
        return false;
    }
    // COM0 to COM9 and LPT0 to LPT9, and the superscript digits 1, 2 and 3 that Windows counts as well.
    const std::string_view number = base.substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

std::string sanitizePathComponent(std::string_view component) {
    std::string result(trimQuotes(trimSpace(component)));
    for (char& c : result) {
        if (invalidPathChars.find(c) != std::string_view::npos || isControlCharacter(c)) {
            c = '_';
        }
    }
    if (result.empty() || result == "." || result == "..") {
        return "_";
    }
    // A leading "_" makes a device name an ordinary file name ("_NUL", "_con.txt").
    if (namesDevice(result)) {
        return "_" + result;
    }
    return result;
}

}  // namespace qorvel::updater
