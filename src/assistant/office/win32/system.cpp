/*
 * Supplies the Windows side of the catalog registration and the HTTP client for the manifest
 * download. platformCatalogSystem hands out createUserKey, the host name lookup and the random
 * source; createUserKey wraps a registry key in RegistryCatalogKey, whose subkeys are wrapped the
 * same way. Registry errors are reduced to their cause before they leave, so callers can add their
 * own context.
 */
#include <windows.h>

#include <string>
#include <utility>

#include "assistant/office/manifest_download.h"
#include "assistant/office/trusted_catalog.h"
#include "platform/random.h"
#include "platform/registry/registry.h"
#include "platform/win32/error.h"
#include "platform/win32/wide.h"

namespace qorvel {
namespace {

// The registry's own message is what the catalog's error texts quote, without the wrapper's context.
Error systemCause(const Error& error) {
    // An error without a cause is returned as it is, so a message is never lost.
    return error.cause() != nullptr ? *error.cause() : error;
}

Status withSystemCause(Status status) {
    if (!status) {
        return std::unexpected(systemCause(status.error()));
    }
    return status;
}

// Owns its registry key and forwards each call to it, changing only the errors.
class RegistryCatalogKey final : public CatalogKey {
public:
    explicit RegistryCatalogKey(registry::Key key) : key_(std::move(key)) {}

    Status writeString(std::string_view name, std::string_view text) override {
        return withSystemCause(key_.writeString(name, text));
    }
    Status writeDword(std::string_view name, std::uint32_t value) override {
        return withSystemCause(key_.writeDword(name, value));
    }
    Result<std::unique_ptr<CatalogKey>> createSubkey(std::string_view name) override {
        auto subkey = key_.createSubkey(name, registry::Access::setValue);
        if (!subkey) {
            return std::unexpected(systemCause(subkey.error()));
        }
        return std::make_unique<RegistryCatalogKey>(std::move(*subkey));
    }
    Status close() override { return withSystemCause(key_.close()); }

private:
    registry::Key key_;
};

Result<std::unique_ptr<CatalogKey>> createUserKey(const std::string& path) {
    auto key = registry::Key::create(registry::Root::currentUser, path,
                                     registry::Access::setValue | registry::Access::createSubKey);
    if (!key) {
        return std::unexpected(systemCause(key.error()));
    }
    return std::make_unique<RegistryCatalogKey>(std::move(*key));
}

Result<std::string> physicalDnsHostName() {
    DWORD size = 0;
    // Expected to fail for want of a buffer; it leaves the needed length in size, terminating null
    // included.
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);  // only asks for the size
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
        return std::unexpected(win32::lastError("读取计算机名失败"));
    }
    // On success size no longer counts the null, so this cuts it off: for PC1 the first call gives
    // 4 and the second 3.
    name.resize(size);
    return win32::toUtf8(name);
}

}  // namespace

Result<std::unique_ptr<http::HttpClient>> platformHttpClient() {
    return http::makePlatformHttpClient();
}

CatalogSystem platformCatalogSystem() {
    return {
        .createUserKey = createUserKey, .hostName = physicalDnsHostName, .random = platform::secureRandom};
}

}  // namespace qorvel
