/*
 * Builds a JSON string literal in one pass: runs of plain ASCII are copied in bulk, and the loop
 * stops only at a byte that needs an escape or lies outside ASCII. Each turn consumes at least one
 * byte, so broken input cannot stall it.
 */
#include "log/json_text.h"

#include "common/utf8.h"

namespace qorvel::log {
namespace {

// Where char is signed, 0xE4 would be negative without the cast and pass for a byte below 0x80.
unsigned char byteAt(std::string_view text, std::size_t index) {
    return static_cast<unsigned char>(text[index]);
}

// 0x7F counts as plain, since JSON requires escapes only below 0x20 and for the quote and
// backslash.
bool isPlainAscii(unsigned char byte) {
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

void appendEscapedAscii(std::string& out, unsigned char byte) {
    switch (byte) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        default:
            break;
    }
    constexpr std::string_view hexDigits = "0123456789abcdef";
    out += "\\u00";
    out += hexDigits[byte >> 4];
    out += hexDigits[byte & 0x0F];
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t runStart = i;
        while (i < text.size() && isPlainAscii(byteAt(text, i))) {
            ++i;
        }
        out.append(text.substr(runStart, i - runStart));
        if (i == text.size()) {
            break;
        }
        const unsigned char byte = byteAt(text, i);
        if (byte < 0x80) {
            appendEscapedAscii(out, byte);
            ++i;
            continue;
        }
        const std::size_t length = utf8SequenceLength(text.substr(i));
        if (length == 0) {
            out += replacementCharacter;
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    out += '"';
}

}  // namespace qorvel::log
