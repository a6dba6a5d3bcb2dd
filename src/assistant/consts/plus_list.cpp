/*
 * Builds the add-in list on the first call and keeps it in static storage, so the returned span
 * outlives the call.
 */
#include "assistant/consts/plus_list.h"

#include <array>
#include <span>

#include "common/build_settings.h"

namespace qorvel::consts {

std::span<const AddonInfo> PlusList() {
    static const std::array<AddonInfo, 1> list{{
        {.Name = "qorvel_wps_ai",
         .AddonType = "et",
         .Online = "true",
         .URL = std::string(build::wpsAddonUrl)},
    }};
    return list;
}

}  // namespace qorvel::consts
