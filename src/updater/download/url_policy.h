#pragma once

#include <string_view>

#include "common/error.h"
#include "platform/http/url.h"

namespace qorvel::updater {

// 127.0.0.0/8 written as four decimal numbers, "::1" or "localhost".
[[nodiscard]] bool isLoopbackHost(std::string_view host);

// The archive becomes running code and the update service gives no hash or signature for it, so only
// the transport vouches for its bytes: it has to come over HTTPS, or from this machine (local testing).
// Checked for the first address and for every redirect, before the address is contacted.
[[nodiscard]] Status checkDownloadSource(const http::Url& url);

}  // namespace qorvel::updater
