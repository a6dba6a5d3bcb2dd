#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

// The system's GBK converter, used by GBKToUTF8 on pieces small enough for any system call.
namespace qorvel::platform::detail {

class GbkDecoder {
public:
    virtual ~GbkDecoder() = default;

    // Appends the UTF-8 form of `bytes` to `text` and answers true, or answers false and leaves `text`
    // alone when some part of `bytes` is not valid GBK.
    [[nodiscard]] virtual Result<bool> decode(std::string_view bytes, std::string& text) = 0;
};

[[nodiscard]] Result<std::unique_ptr<GbkDecoder>> openGbkDecoder();

}  // namespace qorvel::platform::detail
