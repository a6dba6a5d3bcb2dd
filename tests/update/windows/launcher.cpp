// Plays the assistant's menu entry "检查更新" from the folder it was copied to: calls CheckUpdate once,
// or twice side by side with "twice", and prints every log event as a JSON line, then each result as
// "result: <text>".
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "assistant/update/launch.h"
#include "fakes/log/log_recorder.h"

int main(int argc, char** argv) {
    const bool twice = argc > 1 && std::string_view(argv[1]) == "twice";
    qorvel::testing::LogRecorder recorder;
    std::vector<std::string> results(twice ? 2 : 1);
    std::vector<std::thread> clicks;
    for (std::string& result : results) {
        clicks.emplace_back([&result] { result = qorvel::CheckUpdate(); });
    }
    for (std::thread& click : clicks) {
        click.join();
    }
    for (const auto& event : recorder.events()) {
        nlohmann::json line = event.fields;
        line["message"] = event.message;
        line["level"] = static_cast<int>(event.level);
        std::printf("%s\n", line.dump().c_str());
    }
    for (const std::string& result : results) {
        std::printf("result: %s\n", result.c_str());
    }
    return 0;
}
