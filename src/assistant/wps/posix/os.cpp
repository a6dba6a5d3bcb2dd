#include "assistant/wps/os.h"

#include <cstdint>
#include <memory>
#include <string>

#include "assistant/wps/launch.h"
#include "common/error.h"
#include "platform/http/http_client.h"

// The native build has neither a shell nor WPS: the launch finds no program for the URL protocol.

namespace qorvel::wps::os {

ShellOutcome shellOpen(const std::string& /*file*/) {
    constexpr std::uintptr_t noAssociation = 31;
    return {noAssociation, "没有关联的应用程序"};
}

WpsLookup wpsLookup() {
    return {
        .probeMachineSoftware = [] { return Status{}; },
        .registeredPath = [] { return Result<std::string>(fail("此系统没有注册表")); },
        .exists = [](const std::string&) { return false; },
    };
}

Result<std::unique_ptr<http::HttpClient>> makeRelayHttpClient() {
    return fail("此系统没有 HTTP 客户端");
}

}  // namespace qorvel::wps::os
