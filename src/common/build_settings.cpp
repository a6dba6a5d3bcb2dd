/*
 * Fills the extern constants from macros that the build has to define, or this file does not
 * compile.
 */
#include "common/build_settings.h"

namespace qorvel::build {

const std::string_view appVersion = QORVEL_APP_VERSION;
const std::string_view updateServiceUrl = QORVEL_UPDATE_SERVICE_URL;
const std::string_view manifestUrl = QORVEL_MANIFEST_URL;
const std::string_view manifestTestServer = QORVEL_MANIFEST_TEST_SERVER;
const std::string_view wpsAddonUrl = QORVEL_WPS_ADDON_URL;

}  // namespace qorvel::build
