#include "assistant/localhttp/router.h"

#include <algorithm>
#include <utility>

#include "common/strings.h"

namespace qorvel::localhttp {

void HttpResponse::set(std::string_view name, std::string_view value) {
    const auto same = [name](const auto& header) { return equalsIgnoreAsciiCase(header.first, name); };
    if (auto existing = std::ranges::find_if(headers, same); existing != headers.end()) {
        existing->second = value;
        return;
    }
    headers.emplace_back(name, value);
}

const std::string* HttpResponse::header(std::string_view name) const {
    const auto same = [name](const auto& header) { return equalsIgnoreAsciiCase(header.first, name); };
    const auto found = std::ranges::find_if(headers, same);
    return found == headers.end() ? nullptr : &found->second;
}

void Router::add(Route route) {
    routes_.push_back(std::move(route));
}

const Route* Router::find(std::string_view target) const {
    const std::string_view path = target.substr(0, target.find('?'));
    const auto found = std::ranges::find(routes_, path, &Route::path);
    return found == routes_.end() ? nullptr : &*found;
}

HttpResponse notFound() {
    HttpResponse response;
    response.status = 404;
    response.body = "404 page not found\n";
    return response;
}

void labelBody(HttpResponse& response) {
    if (!response.body.empty() && response.header("Content-Type") == nullptr) {
        response.set("Content-Type", "text/plain; charset=utf-8");
    }
}

}  // namespace qorvel::localhttp
