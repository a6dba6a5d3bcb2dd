// The Windows side of run.sh: the installed release's assistant in a fresh install folder, the stand-in
// update service offering the newer release, and the update started from the tray menu as a user starts
// it. From the menu choice on, a poller asks the assistant's document service every 100 ms; the longest
// stretch without an answer is printed beside the whole update's time, once for a complete update over a
// line of limited speed and once for a download that fails.
//
//   update_downtime_bench <release archive> <bytes per second> <seconds until the failing download's 404>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "assistant/process/assistant_process.h"
#include "e2e/running_programs.h"
#include "e2e/update_service.h"
#include "http/loopback_server.h"
#include "support/build_output.h"
#include "support/read_file.h"
#include "support/temp_folder.h"
#include "updater/app/updater_log.h"

namespace qorvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using http::testing::answer;
using http::testing::LoopbackServer;
using http::testing::ServerConnection;

constexpr auto pollInterval = 100ms;
// The service answers within milliseconds: a poll still waiting after this counts as unanswered.
constexpr auto pollLimit = 1s;

// Any answer to a backup listing counts: the service is up.
bool serviceAnswers(http::HttpClient& client) {
    return askDocumentService(client, "/backup/list", R"({"file_id":"bench","type":"bench"})", pollLimit)
        .has_value();
}
// The longest that a whole update may take here, download included.
constexpr auto updateLimit = 600s;
constexpr std::size_t checkUpdateEntry = 0;
constexpr const char* assistantExe = "qorvel-office-app.exe";

const OfferedRelease newerRelease{.version = QORVEL_E2E_NEW_VERSION, .port = QORVEL_E2E_PORT};

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// The archive at `bytesPerSecond`, as over a slow line.
ArchiveAnswer throttled(const std::string& archive, double bytesPerSecond) {
    return [&archive, bytesPerSecond](ServerConnection& connection) {
        constexpr std::size_t piece = 16 * 1024;
        const std::string whole = answer("200 OK", {{"Content-Type", "application/zip"}}, archive);
        const auto start = Clock::now();
        for (std::size_t sent = 0; sent < whole.size();) {
            const auto due =
                start + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(static_cast<double>(sent) / bytesPerSecond));
            const auto wait = std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()));
            if (connection.waitForStop(wait)) {
                return;
            }
            const std::size_t size = std::min(piece, whole.size() - sent);
            if (!connection.send(std::string_view(whole).substr(sent, size))) {
                return;
            }
            sent += size;
        }
    };
}

// A 404 after `delay` instead of the archive, as from a host that lost the release.
ArchiveAnswer refusedAfter(std::chrono::seconds delay) {
    return [delay](ServerConnection& connection) {
        if (!connection.waitForStop(delay)) {
            connection.send(answer("404 Not Found", {}, "no such release"));
        }
    };
}

struct Poll {
    Clock::time_point asked;
    bool answered = false;
};

// Asks the document service every 100 ms on a thread of its own, from construction until destruction.
class Poller {
public:
    explicit Poller(http::HttpClient& client)
        : thread_([this, &client](const std::stop_token& stop) { run(stop, client); }) {}

    [[nodiscard]] std::vector<Poll> polls() const {
        const std::lock_guard lock(mutex_);
        return polls_;
    }

    // The first answered poll asked at `since` or later.
    [[nodiscard]] std::optional<Clock::time_point> answeredSince(Clock::time_point since) const {
        const std::lock_guard lock(mutex_);
        const auto found = std::ranges::find_if(
            polls_, [since](const Poll& poll) { return poll.answered && poll.asked >= since; });
        return found == polls_.end() ? std::nullopt : std::optional(found->asked);
    }

private:
    void run(const std::stop_token& stop, http::HttpClient& client) {
        for (auto next = Clock::now(); !stop.stop_requested();) {
            std::this_thread::sleep_until(next);
            const auto asked = Clock::now();
            const bool answered = serviceAnswers(client);
            {
                const std::lock_guard lock(mutex_);
                polls_.push_back({asked, answered});
            }
            // A slow poll delays the next one rather than bunching those after it.
            next = std::max(next + pollInterval, Clock::now());
        }
    }

    mutable std::mutex mutex_;
    std::vector<Poll> polls_;
    std::jthread thread_;  // last: stopped and joined before the polls go
};

struct Silence {
    Clock::duration length{};
    Clock::duration after{};  // from the menu choice to its start
};

// The longest run of unanswered polls asked before `end`, from the first of them to the next answered
// poll (or to `end`).
Silence longestSilence(const std::vector<Poll>& polls, Clock::time_point start, Clock::time_point end) {
    Silence longest;
    bool silent = false;
    Clock::time_point from;
    const auto close = [&](Clock::time_point until) {
        if (silent && until - from > longest.length) {
            longest = {.length = until - from, .after = from - start};
        }
        silent = false;
    };
    for (const auto& poll : polls) {
        if (poll.asked > end) {
            break;
        }
        if (poll.answered) {
            close(poll.asked);
        } else if (!silent) {
            silent = true;
            from = poll.asked;
        }
    }
    close(end);
    return longest;
}

enum class Outcome { updated, downloadFailed };

struct Figures {
    Silence longest;
    Clock::duration whole{};
    std::optional<Clock::duration> failureShown;
    std::size_t polls = 0;
    std::size_t unanswered = 0;
    bool installedStillRunning = false;
};

std::nullopt_t failed(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    return std::nullopt;
}

// When the new assistant first answered: the first answered poll asked after the installed one ended.
std::optional<Clock::time_point> newAssistantAnswered(AssistantProcess& installed, const Poller& poller) {
    if (!installed.exitCode(updateLimit)) {
        return failed("the installed assistant was not ended");
    }
    const auto ended = Clock::now();
    std::optional<Clock::time_point> answered;
    if (!waitUntil([&] { return (answered = poller.answeredSince(ended)).has_value(); }, 120s)) {
        return failed("the new assistant did not answer on 9566");
    }
    return answered;
}

struct GivenUp {
    Clock::time_point failureShown;
    Clock::time_point windowClosed;
};

// When the updater showed its download failure and when its window closed, some seconds later.
std::optional<GivenUp> updaterGaveUp(const fs::path& updaterLog) {
    const std::string failureLine = std::string(updater::statusLinePrefix) + "下载更新失败";
    if (!waitUntil([&] { return readFile(updaterLog).find(failureLine) != std::string::npos; },
                   updateLimit)) {
        return failed("the updater did not report the failed download");
    }
    const auto shown = Clock::now();
    if (!waitUntil([] { return progressWindow() == nullptr; }, 60s)) {
        return failed("the updater window stayed");
    }
    return GivenUp{.failureShown = shown, .windowClosed = Clock::now()};
}

// One update from the tray menu of the installed assistant in a fresh install folder, answered by
// `archive`; nothing when it did not end as `expected` (the reason printed).
std::optional<Figures> measureUpdate(ArchiveAnswer archive, Outcome expected) {
    TempFolder root("qorvel-downtime");
    const fs::path install = root.path() / "Qorvel Office";
    fs::create_directories(install);
    const fs::path installed = buildOutput(QORVEL_E2E_INSTALLED_FILES);
    for (const char* program : {assistantExe, "updater.exe"}) {
        fs::copy_file(installed / program, install / program);
    }

    const LoopbackServer service(updateService(newerRelease, std::move(archive)), QORVEL_E2E_PORT);
    const NoAssistantLeftBehind cleanUp;
    AssistantProcess assistant(install / assistantExe, root.path());
    auto client = http::makePlatformHttpClient();
    if (!client) {
        return failed(client.error().text().c_str());
    }
    if (!assistant.waitUntilServing(60s) ||
        !waitUntil([&] { return serviceAnswers(**client); }, 30s)) {
        return failed("the installed assistant did not come up");
    }

    const Poller poller(**client);
    const auto start = Clock::now();
    assistant.chooseMenuEntry(checkUpdateEntry);
    Figures figures;
    Clock::time_point end;
    if (expected == Outcome::updated) {
        const auto answered = newAssistantAnswered(assistant, poller);
        if (!answered) {
            return std::nullopt;
        }
        end = *answered;
    } else {
        const auto givenUp = updaterGaveUp(root.path() / updater::UpdaterLog::fileName);
        if (!givenUp) {
            return std::nullopt;
        }
        end = givenUp->windowClosed;
        figures.failureShown = givenUp->failureShown - start;
    }
    figures.whole = end - start;
    figures.installedStillRunning = assistant.running();
    const auto polls = poller.polls();
    figures.longest = longestSilence(polls, start, end);
    for (const auto& poll : polls) {
        if (poll.asked <= end) {
            ++figures.polls;
            figures.unanswered += poll.answered ? 0 : 1;
        }
    }
    // The updater closes its window a moment after its success; the install folder goes after it.
    waitUntil([] { return progressWindow() == nullptr; }, 60s);
    return figures;
}

void print(const char* run, const Figures& figures) {
    std::printf("%s: ", run);
    if (figures.longest.length == Clock::duration::zero()) {
        std::printf("longest stretch without an answer on 9566: none");
    } else {
        std::printf("longest stretch without an answer on 9566: %.1f s (from %.1f s on)",
                    seconds(figures.longest.length), seconds(figures.longest.after));
    }
    if (figures.failureShown) {
        std::printf(", failure shown after %.1f s, updater closed after %.1f s",
                    seconds(*figures.failureShown), seconds(figures.whole));
    } else {
        std::printf(", whole update %.1f s", seconds(figures.whole));
    }
    std::printf("; %zu polls, %zu unanswered\n", figures.polls, figures.unanswered);
}

}  // namespace
}  // namespace qorvel::testing

int main(int argc, char** argv) {
    using namespace qorvel::testing;
    if (argc != 4) {
        std::fputs("usage: update_downtime_bench <release archive> <bytes per second> <seconds until 404>\n",
                   stderr);
        return 2;
    }
    const std::string archive = readFile(argv[1]);
    const double bytesPerSecond = std::strtod(argv[2], nullptr);
    const auto failAfter = std::chrono::seconds(std::strtol(argv[3], nullptr, 10));
    if (archive.empty() || bytesPerSecond <= 0 || failAfter.count() < 0) {
        std::fputs("no archive, or a rate or delay that makes no sense\n", stderr);
        return 2;
    }
    constexpr double mebibyte = 1024.0 * 1024.0;
    std::printf("archive %.1f MiB served at %.2f MiB/s; a poll every 100 ms from the menu choice on\n",
                static_cast<double>(archive.size()) / mebibyte, bytesPerSecond / mebibyte);

    const auto complete = measureUpdate(throttled(archive, bytesPerSecond), Outcome::updated);
    if (!complete) {
        return 1;
    }
    print("complete update", *complete);
    const auto refused = measureUpdate(refusedAfter(failAfter), Outcome::downloadFailed);
    if (!refused) {
        return 1;
    }
    const std::string refusedRun = "failed download (404 after " + std::to_string(failAfter.count()) + " s)";
    print(refusedRun.c_str(), *refused);
    std::printf("after the failed download the installed assistant is %s\n",
                refused->installedStillRunning ? "still running" : "gone");
    return 0;
}
