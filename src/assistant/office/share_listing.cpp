/*
 * Turns the raw bytes of the PowerShell share listing into UTF-8 text and recognizes paths that
 * were damaged on the way.
 */
#include "assistant/office/share_listing.h"

#include "common/utf8.h"
#include "platform/codepage.h"

namespace qorvel {
namespace {

constexpr std::string_view utf8ByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string shareListingText(std::string_view output) {
    if (output.starts_with(utf8ByteOrderMark)) {
        output.remove_prefix(utf8ByteOrderMark.size());
    }
    // Tested before GBK, because UTF-8 bytes can also pass as GBK and would come out as wrong
    // characters.
    if (isWellFormedUtf8(output)) {
        return std::string(output);
    }
    return platform::GBKToUTF8(output).value_or(std::string(output));
}

bool lostCharacters(std::string_view path) {
    // Windows allows no '?' in file names, so one in a path marks a replaced character.
    return path.find('?') != std::string_view::npos ||
           path.find(replacementCharacter) != std::string_view::npos;
}

}  // namespace qorvel
