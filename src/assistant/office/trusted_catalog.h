#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/uuid.h"

namespace qorvel {

// The Office versions whose trusted catalogs list the share.
inline constexpr std::array<std::string_view, 3> officeVersions{"16.0", "15.0", "14.0"};

// The key under HKEY_CURRENT_USER that lists the trusted catalogs of one Office version.
[[nodiscard]] std::string catalogListPath(std::string_view version);

// The catalog's Url: the share on the computer of that host name.
[[nodiscard]] std::string catalogShareUrl(std::string_view host);

// An open key under the current user's registry; errors carry the system's own message.
class CatalogKey {
public:
    virtual ~CatalogKey() = default;
    virtual Status writeString(std::string_view name, std::string_view text) = 0;
    virtual Status writeDword(std::string_view name, std::uint32_t value) = 0;
    // The subkey, created when missing, opened for setting values only.
    virtual Result<std::unique_ptr<CatalogKey>> createSubkey(std::string_view name) = 0;
    virtual Status close() = 0;
};

// What the registration needs from the system; tests put stand-ins in place.
struct CatalogSystem {
    // Creates or opens a key under HKEY_CURRENT_USER, with the missing keys of the path, for setting
    // values and creating subkeys.
    std::function<Result<std::unique_ptr<CatalogKey>>(const std::string& path)> createUserKey;
    std::function<Result<std::string>()> hostName;
    RandomSource random;
};

// The registry and host name of this computer and its secure random source.
[[nodiscard]] CatalogSystem platformCatalogSystem();

Status registerTrustedCatalog(const CatalogSystem& system);

// Registers the share as a trusted add-in catalog of the user's Office versions.
Status RegisterOfficeTrustedCatalog();

}  // namespace qorvel
