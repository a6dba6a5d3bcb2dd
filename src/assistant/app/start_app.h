#pragma once

#include <functional>
#include <string>

#include "common/error.h"

namespace qorvel {

// The deployment steps that StartApp runs, in this order.
struct StartSteps {
    std::function<Status()> initShareDirectory;
    std::function<Status()> registerOfficeTrustedCatalog;
    std::function<Status(const std::string& url, const std::string& fileName)> downloadXml;
    std::function<Status()> installWpsPlugin;
};

// The real steps of the Office and WPS modules.
StartSteps deploymentSteps();

// Runs each step after the previous one has returned, whatever it returned: a failure goes to the log
// and the sequence goes on.
void StartApp(const StartSteps& steps = deploymentSteps());

}  // namespace qorvel
