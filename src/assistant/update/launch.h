#pragma once

#include <string>

namespace qorvel {

// Starts the updater beside the program without waiting for it. Empty on success, else the failure.
std::string CheckUpdate();

}  // namespace qorvel
