#pragma once

#include <string>

#include "common/error.h"

namespace qorvel {

// Downloads the add-in manifest from `url` into the share folder as `fileName`.
Status DownloadXML(const std::string& url, const std::string& fileName);

}  // namespace qorvel
