#pragma once

#include <string_view>

// What a build of a program is made for: its version and the maker's endpoints. They are defined in
// build_settings.cpp, compiled once per program variant, so that a variant (a test release with another
// version or a stand-in service) relinks the same libraries instead of compiling them again.
namespace qorvel::build {

extern const std::string_view appVersion;
extern const std::string_view updateServiceUrl;
extern const std::string_view manifestUrl;
// The add-in's test server on the local network, whose origin downloaded manifests have rewritten.
extern const std::string_view manifestTestServer;
extern const std::string_view wpsAddonUrl;

}  // namespace qorvel::build
