#pragma once

// A request body as it arrives, in parts of at most a mebibyte: it grows without copying the bytes
// that came before, so a large upload costs the loop no copy, and it is joined on the thread of the
// route that takes it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::localhttp {

class BodyParts {
public:
    static constexpr std::size_t partSize = std::size_t{1} << 20;

    // False when the body would outgrow what one string can hold; nothing is added then.
    [[nodiscard]] bool append(std::string_view bytes);
    [[nodiscard]] std::size_t size() const { return size_; }
    // In one part: joining it copies nothing.
    [[nodiscard]] bool whole() const { return parts_.size() <= 1; }
    [[nodiscard]] std::string joined() &&;

private:
    std::vector<std::string> parts_;
    std::size_t size_ = 0;
};

}  // namespace qorvel::localhttp
