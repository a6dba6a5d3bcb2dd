/*
 * Converts text between UTF-8 and UTF-16 in both directions. Each direction cuts the input into
 * pieces, moves a cut that would split a character, and appends each converted piece to one
 * growing result. Empty input gives an empty result without a system call.
 */
#include "platform/win32/wide.h"

#include <windows.h>

#include <algorithm>

namespace qorvel::win32 {
namespace {

// The conversion functions count in int; pieces this small keep any text within that.
constexpr std::size_t pieceSize = std::size_t{1} << 20;

bool isUtf8Continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}
bool isHighSurrogate(wchar_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// A piece of at most pieceSize that does not end inside a character.
std::size_t utf8PieceLength(std::string_view utf8) {
    std::size_t length = std::min(utf8.size(), pieceSize);
    // utf8[length] is the first byte after the cut; a continuation byte there means the cut splits
    // a character. If a three-byte character starts at 1048575, the cut at 1048576 moves back once
    // to 1048575, and the character opens the next piece. Three steps are enough, as a UTF-8
    // character has at most three continuation bytes.
    for (int stepsBack = 0; stepsBack < 3 && length < utf8.size() && isUtf8Continuation(utf8[length]);
         ++stepsBack) {
        --length;
    }
    // A length of zero for text that is not empty would keep toWide looping forever.
    return length > 0 ? length : std::min(utf8.size(), pieceSize);
}

std::size_t utf16PieceLength(std::wstring_view wide) {
    std::size_t length = std::min(wide.size(), pieceSize);
    // A high surrogate as the piece's last unit has its partner in the next piece; converted
    // apart, both halves would be replaced.
    if (length < wide.size() && isHighSurrogate(wide[length - 1])) {
        --length;
    }
    return length;
}

void appendWide(std::string_view utf8, std::wstring& wide) {
    const int inLength = static_cast<int>(utf8.size());
    // The first call only measures, the second writes. The input must not be empty, because the
    // function rejects a length of zero; toWide's loop sees to that.
    const int outLength = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, nullptr, 0);
    const std::size_t offset = wide.size();
    wide.resize(offset + static_cast<std::size_t>(outLength));
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, wide.data() + offset, outLength);
}

void appendUtf8(std::wstring_view wide, std::string& utf8) {
    const int inLength = static_cast<int>(wide.size());
    const int outLength =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), inLength, nullptr, 0, nullptr, nullptr);
    const std::size_t offset = utf8.size();
    utf8.resize(offset + static_cast<std::size_t>(outLength));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), inLength, utf8.data() + offset, outLength, nullptr, nullptr);
}

}  // namespace

std::wstring toWide(std::string_view utf8) {
    std::wstring wide;
    while (!utf8.empty()) {
        const std::size_t length = utf8PieceLength(utf8);
        appendWide(utf8.substr(0, length), wide);
        utf8.remove_prefix(length);
    }
    return wide;
}

std::string toUtf8(std::wstring_view wide) {
    std::string utf8;
    while (!wide.empty()) {
        const std::size_t length = utf16PieceLength(wide);
        appendUtf8(wide.substr(0, length), utf8);
        wide.remove_prefix(length);
    }
    return utf8;
}

}  // namespace qorvel::win32
