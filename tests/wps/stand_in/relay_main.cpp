// The WPS relay's stand-in as a program of its own, as the URL protocol's handler starts it:
//   stand_in_relay <folder>
// Serves the answers of a working relay on 127.0.0.1:58890, writes every request it received to
// <folder>/requests.json, and ends on POST /stand-in/stop or after a minute at the latest.

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "wps/stand_in/relay.h"

namespace {

using namespace std::chrono_literals;

constexpr auto lifetime = 60s;

void writeRequests(const std::filesystem::path& file,
                   const std::vector<qorvel::http::testing::ReceivedRequest>& requests) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& request : requests) {
        nlohmann::json headers = nlohmann::json::array();
        for (const auto& [name, value] : request.headers) {
            headers.push_back({name, value});
        }
        list.push_back({{"target", request.target()}, {"headers", headers}, {"body", request.body}});
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << list.dump();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    auto answers = qorvel::wps::testing::workingRelayAnswers();
    // The stop request is answered like any other; the wait below notices it.
    answers["/stand-in/stop"] = {.body = "stopping"};
    const qorvel::wps::testing::StandInRelay relay(answers);
    std::size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + lifetime;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        const auto requests = relay.requests();
        if (requests.size() != written) {
            writeRequests(folder / "requests.json", requests);
            written = requests.size();
        }
        if (!requests.empty() && requests.back().target() == "/stand-in/stop") {
            break;
        }
    }
    return 0;
}
