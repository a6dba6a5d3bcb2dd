#include "assistant/localhttp/body_parts.h"

#include <algorithm>

namespace qorvel::localhttp {

bool BodyParts::append(std::string_view bytes) {
    if (bytes.size() > std::string().max_size() - size_) {
        return false;
    }
    while (!bytes.empty()) {
        if (parts_.empty() || parts_.back().size() == partSize) {
            parts_.emplace_back();
            // The first part grows as its bytes come, as most bodies are a few bytes; later ones are
            // known to fill.
            if (parts_.size() > 1) {
                parts_.back().reserve(partSize);
            }
        }
        std::string& last = parts_.back();
        const std::size_t taken = std::min(bytes.size(), partSize - last.size());
        last.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        size_ += taken;
    }
    return true;
}

std::string BodyParts::joined() && {
    if (whole()) {
        return parts_.empty() ? std::string() : std::move(parts_.front());
    }
    std::string body;
    body.reserve(size_);
    for (const std::string& part : parts_) {
        body += part;
    }
    parts_.clear();
    return body;
}

}  // namespace qorvel::localhttp
