#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "platform/process.h"

namespace qorvel {

inline constexpr std::string_view shareName = "publicShare";

// The catalog folder that the share publishes; set by InitShareDirectory, read by the manifest download.
// Written and read on the start-up task only.
extern std::string ShareDirectoryPath;

// One entry of the system's share listing.
struct ShareInfo {
    std::string Name;
    std::string Path;
    std::string Type;
    std::string Remark;
    bool AllowMaximum = false;

    static constexpr auto jsonFields = std::tuple{
        json::field("Name", &ShareInfo::Name),
        json::field("Path", &ShareInfo::Path),
        json::field("Type", &ShareInfo::Type),
        json::field("Remark", &ShareInfo::Remark),
        json::field("AllowMaximum", &ShareInfo::AllowMaximum),
    };
};

// Whether the share exists, and the folder it publishes when that is known (it may be empty).
struct ShareState {
    bool exists = false;
    std::string path{};
};

// What the share set-up needs from the system; tests put stand-ins in place.
struct ShareTools {
    std::function<platform::RunResult(const platform::ConsoleCommand&)> run = platform::runConsoleTool;
    std::function<Result<std::filesystem::path>()> executablePath{};  // empty: the running program's
    // The full path of a system program, for the command lines of elevated runs; empty: the system's.
    std::function<Result<std::string>(std::string_view)> toolPath{};
    // Listings and the direct `net` run end by themselves.
    std::chrono::milliseconds toolTimeLimit = std::chrono::minutes(1);
    // Elevated runs wait for the user to answer the consent prompt.
    std::chrono::milliseconds elevatedTimeLimit = std::chrono::minutes(5);
};

// The steps of publishing the catalog folder, each running its tools through `tools`.
class ShareSetup {
public:
    explicit ShareSetup(ShareTools tools);

    Status InitShareDirectory();
    // The system's shares as PowerShell lists them.
    Result<std::vector<ShareInfo>> listShares();
    Status createDirectory(const std::string& path);
    Status setupShare(const std::string& targetPath);
    ShareState isShareExists();
    ShareState fallbackToNetShare();
    Status removeExistingShare(std::string_view name = {});
    Status createWindowsShare(std::string_view name, const std::string& targetPath);

private:
    Result<std::string> catalogFolder();
    ShareState shareBesideProgram();
    platform::RunResult runElevatedNet(std::string_view arguments);
    platform::RunResult runNetAsAdministrator(std::string_view arguments);
    platform::RunResult runTool(std::string program, std::vector<std::string> args,
                                std::chrono::milliseconds timeLimit);

    ShareTools tools_;
};

// The catalog folder that the share publishes: "share" beside the program.
[[nodiscard]] std::filesystem::path catalogFolderOf(const std::filesystem::path& program);

// Makes the catalog folder beside the program and publishes it as the network share, or takes the
// folder of the share that exists already.
Status InitShareDirectory();

// The argument text of `net` that publishes `folder` as the share, readable by everyone.
[[nodiscard]] std::string netShareArguments(std::string_view name, std::string_view folder);

// The arguments that run `script` in powershell with no profile and no prompt, so that the output is
// the script's alone: a profile that prints would land in it.
[[nodiscard]] std::vector<std::string> powerShellArguments(std::string script);

// `text` as a single-quoted PowerShell string: every kind of quote that PowerShell reads as a single
// quote is doubled, so the text cannot end the string.
[[nodiscard]] std::string powerShellQuoted(std::string_view text);

}  // namespace qorvel
