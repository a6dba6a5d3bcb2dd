/*
 * Turns GBK bytes into UTF-8 through iconv. The decoder from openGbkDecoder owns its converter
 * until it is destroyed. Each decode starts from a fresh state, so a piece must hold whole
 * characters, and two threads must not share a decoder at the same time.
 */
#include "platform/gbk_decoder.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace qorvel::platform::detail {
namespace {

class IconvDecoder final : public GbkDecoder {
public:
    explicit IconvDecoder(iconv_t converter) : converter_(converter) {}
    ~IconvDecoder() override { iconv_close(converter_); }
    IconvDecoder(const IconvDecoder&) = delete;
    IconvDecoder& operator=(const IconvDecoder&) = delete;

    Result<bool> decode(std::string_view bytes, std::string& text) override {
        iconv(converter_, nullptr, nullptr, nullptr, nullptr);  // a refused piece may leave state behind
        // 10 bytes get room for 24, while five two-byte characters need about 15. Should it run
        // short, E2BIG below doubles it.
        std::string decoded(bytes.size() * 2 + 4, '\0');
        char* in = const_cast<char*>(bytes.data());  // iconv's signature, it does not write there
        std::size_t inLeft = bytes.size();
        std::size_t written = 0;
        while (inLeft > 0) {
            char* out = decoded.data() + written;
            std::size_t outLeft = decoded.size() - written;
            const std::size_t result = iconv(converter_, &in, &inLeft, &out, &outLeft);
            written = decoded.size() - outLeft;
            if (result != static_cast<std::size_t>(-1)) {
                continue;
            }
            // Bytes that aren't GBK, or a character cut off at the end, give false and leave text
            // as it was.
            if (errno == EILSEQ || errno == EINVAL) {
                return false;
            }
            if (errno != E2BIG) {
                return fail(std::string("iconv 转换失败: ") + std::strerror(errno));
            }
            // iconv has moved in past what it converted, so the next round goes on from there; out
            // is set anew because resizing may move the buffer.
            decoded.resize(decoded.size() * 2);
        }
        text.append(decoded, 0, written);
        return true;
    }

private:
    iconv_t converter_;
};

}  // namespace

Result<std::unique_ptr<GbkDecoder>> openGbkDecoder() {
    for (const char* name : {"CP936", "GBK"}) {
        if (iconv_t converter = iconv_open("UTF-8", name);
            converter != reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1))) {
            return std::make_unique<IconvDecoder>(converter);
        }
    }
    return fail(std::string("无法打开 GBK 转换器: ") + std::strerror(errno));
}

}  // namespace qorvel::platform::detail
