#include "platform/gbk_decoder.h"

#include <windows.h>

#include "platform/win32/error.h"
#include "platform/win32/wide.h"

namespace qorvel::platform::detail {
namespace {

constexpr UINT gbkCodePage = 936;

// Without MB_ERR_INVALID_CHARS Windows writes its default character for bad bytes, which can't be told
// apart from the same character in the text; asking it to refuse them lets GBKToUTF8 put U+FFFD there.
class SystemGbkDecoder final : public GbkDecoder {
public:
    Result<bool> decode(std::string_view bytes, std::string& text) override {
        if (bytes.empty()) {
            return true;
        }
        const int inLength = static_cast<int>(bytes.size());
        std::wstring wide(bytes.size(), L'\0');  // never more UTF-16 units than bytes
        const int outLength = MultiByteToWideChar(gbkCodePage, MB_ERR_INVALID_CHARS, bytes.data(), inLength,
                                                  wide.data(), static_cast<int>(wide.size()));
        if (outLength == 0) {
            if (GetLastError() == ERROR_NO_UNICODE_TRANSLATION) {
                return false;
            }
            return std::unexpected(win32::lastError("代码页 936 转换失败"));
        }
        wide.resize(static_cast<std::size_t>(outLength));
        text += win32::toUtf8(wide);
        return true;
    }
};

}  // namespace

Result<std::unique_ptr<GbkDecoder>> openGbkDecoder() {
    return std::make_unique<SystemGbkDecoder>();
}

}  // namespace qorvel::platform::detail
