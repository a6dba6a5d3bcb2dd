#include "platform/codepage.h"

#include "common/utf8.h"
#include "platform/gbk_decoder.h"

namespace qorvel::platform {
namespace {

using detail::GbkDecoder;

// Pieces this small fit every system converter's length type, so input of any size works.
constexpr std::size_t pieceSize = 64 * 1024;

bool isLeadByte(unsigned char byte) {
    return byte >= 0x81 && byte <= 0xFE;
}
bool isTrailByte(unsigned char byte) {
    return byte >= 0x40 && byte <= 0xFE && byte != 0x7F;
}
bool isAscii(unsigned char byte) {
    return byte < 0x80;
}

unsigned char byteAt(std::string_view bytes, std::size_t pos) {
    return static_cast<unsigned char>(bytes[pos]);
}

// Two bytes for a lead byte followed by a trail byte, else one.
std::size_t characterLength(std::string_view bytes, std::size_t pos) {
    const bool pair =
        pos + 1 < bytes.size() && isLeadByte(byteAt(bytes, pos)) && isTrailByte(byteAt(bytes, pos + 1));
    return pair ? 2 : 1;
}

std::size_t pieceEnd(std::string_view bytes, std::size_t begin) {
    std::size_t end = begin;
    while (end < bytes.size() && end - begin < pieceSize) {
        end += characterLength(bytes, end);
    }
    return end;
}

// A character the decoder refuses becomes U+FFFD. The ASCII second byte of a refused pair is read again
// on its own, so that a broken character never swallows a line break or a quote.
Status decodeByCharacter(GbkDecoder& decoder, std::string_view piece, std::string& text) {
    std::size_t pos = 0;
    while (pos < piece.size()) {
        const std::size_t length = characterLength(piece, pos);
        const auto decoded = decoder.decode(piece.substr(pos, length), text);
        if (!decoded) {
            return std::unexpected(decoded.error());
        }
        if (*decoded) {
            pos += length;
            continue;
        }
        text += replacementCharacter;
        pos += (length == 2 && isAscii(byteAt(piece, pos + 1))) ? 1 : length;
    }
    return {};
}

Status decodePiece(GbkDecoder& decoder, std::string_view piece, std::string& text) {
    const auto decoded = decoder.decode(piece, text);
    if (!decoded) {
        return std::unexpected(decoded.error());
    }
    return *decoded ? Status{} : decodeByCharacter(decoder, piece, text);
}

}  // namespace

Result<std::string> GBKToUTF8(std::string_view bytes) {
    auto decoder = detail::openGbkDecoder();
    if (!decoder) {
        return fail("GBK 转换失败", decoder.error());
    }
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t begin = 0; begin < bytes.size();) {
        const std::size_t end = pieceEnd(bytes, begin);
        if (auto status = decodePiece(**decoder, bytes.substr(begin, end - begin), text); !status) {
            return fail("GBK 转换失败", status.error());
        }
        begin = end;
    }
    return text;
}

}  // namespace qorvel::platform
