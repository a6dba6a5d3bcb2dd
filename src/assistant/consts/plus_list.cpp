#include "assistant/consts/plus_list.h"

#include <array>
#include <span>

namespace qorvel::consts {

std::span<const AddonInfo> PlusList() {
    static const std::array<AddonInfo, 1> list{{
        {.Name = "qorvel_wps_ai", .AddonType = "et", .Online = "true", .URL = QORVEL_WPS_ADDON_URL},
    }};
    return list;
}

}  // namespace qorvel::consts
