/*
 * Publishes a folder beside the program as a Windows network share and finds out whether it is
 * published already. InitShareDirectory asks isShareExists first, and when that yields no share
 * with a known folder it goes on to createDirectory and setupShare. Shares are looked up through
 * PowerShell, with the text of `net share` as the second source. Creation climbs from a plain net
 * run to an elevated one and then to runas, and the listing has the last word on whether it
 * worked. The chosen folder is left in ShareDirectoryPath for code outside the class.
 */
#include "assistant/office/share.h"

#include <array>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "assistant/localhttp/file_io.h"
#include "assistant/office/share_listing.h"
#include "common/path_text.h"
#include "log/log.h"
#include "platform/codepage.h"
#include "platform/executable.h"

namespace qorvel {

std::string ShareDirectoryPath;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view everyoneMayRead = "/grant:Everyone,read";
constexpr std::string_view allMethodsFailed = "所有创建共享方法均失败，请手动创建共享或以管理员身份运行程序";
constexpr std::string_view shareStillMissing = "共享似乎未成功创建，请检查权限或手动创建共享";

// The quotes that end a single-quoted PowerShell string: the apostrophe and its typographic forms.
constexpr std::array<std::string_view, 5> powerShellSingleQuotes{"'", "\u2018", "\u2019", "\u201A", "\u201B"};

// Only the query's own answer "not there" counts; a query that fails otherwise leaves the path alone.
bool reportedMissing(const std::string& path, std::error_code& error) {
    // A query that fails for another reason, such as denied access, gives a type other than
    // not_found, so the answer is false and callers treat the path as present.
    return fs::status(pathFromUtf8(path), error).type() == fs::file_type::not_found;
}

std::string decodedOutput(const platform::RunResult& run) {
    return platform::GBKToUTF8(run.output).value_or(std::string{});
}

// A run that failed before the tool started, as runConsoleTool reports one.
platform::RunResult notStarted(const Error& error) {
    // The error travels in the status field, so the callers' single check of status covers both a
    // tool that was not found and a run that failed.
    return {.output = {}, .exitCode = std::nullopt, .status = std::unexpected(error)};
}

// net by its full path: the elevated process would look a bare name up on PATH, where a folder that the
// user can write may come before the system's. The elevated net is started by the system's consent
// service, not by us, so it is in none of our jobs; PowerShell, which waits for it, is, and net ends on
// its own once its one share command is done.
std::string elevatedNet(const std::string& netPath, std::string_view arguments) {
    // The path and the argument text each become one single-quoted string, so the double quotes
    // around a folder reach net untouched. -Wait holds PowerShell until net has ended; without it
    // the listing that follows a creation could be read too early.
    return "Start-Process -FilePath " + powerShellQuoted(netPath) + " -ArgumentList " +
           powerShellQuoted(arguments) + " -Verb RunAs -Wait -WindowStyle Hidden";
}

}  // namespace

std::filesystem::path catalogFolderOf(const std::filesystem::path& program) {
    // Normalizing works on the text alone and does not touch the disk: C:\App\bin\..\tool.exe
    // gives C:\App\share.
    return (program.parent_path() / "share").lexically_normal();
}

std::string netShareArguments(std::string_view name, std::string_view folder) {
    // Only the folder is quoted, so it may hold spaces while the name has to be a single word.
    // With publicShare and C:\My App\share the text is: share publicShare="C:\My App\share"
    // /grant:Everyone,read
    return "share " + std::string(name) + "=\"" + std::string(folder) + "\" " + std::string(everyoneMayRead);
}

std::string powerShellQuoted(std::string_view text) {
    std::string quoted = "'";
    // Works through the text from the front. A quote is matched as a whole prefix, since the
    // typographic forms take several bytes, and is doubled with its own form; other bytes are
    // copied one by one, which leaves multibyte characters intact. For example, it's becomes
    // 'it''s'.
    while (!text.empty()) {
        bool isQuote = false;
        for (std::string_view quote : powerShellSingleQuotes) {
            if (text.starts_with(quote)) {
                quoted.append(quote).append(quote);
                text.remove_prefix(quote.size());
                isQuote = true;
                break;
            }
        }
        if (!isQuote) {
            quoted.push_back(text.front());
            text.remove_prefix(1);
        }
    }
    return quoted + "'";
}

std::vector<std::string> powerShellArguments(std::string script) {
    return {"-NoProfile", "-NonInteractive", "-Command", std::move(script)};
}

// Fills in the two functions that are empty by default, so that the other methods can call them
// without a check. A function supplied by the caller is kept.
ShareSetup::ShareSetup(ShareTools tools) : tools_(std::move(tools)) {
    if (!tools_.executablePath) {
        tools_.executablePath = platform::executablePath;
    }
    if (!tools_.toolPath) {
        tools_.toolPath = platform::systemToolPath;
    }
}

// Finds net's full path before anything is started. The long time limit applies to the PowerShell
// process, which stays alive while the consent prompt is open.
platform::RunResult ShareSetup::runElevatedNet(std::string_view arguments) {
    auto netPath = tools_.toolPath("net");
    if (!netPath) {
        return notStarted(netPath.error());
    }
    return runTool("powershell", powerShellArguments(elevatedNet(*netPath, arguments)),
                   tools_.elevatedTimeLimit);
}

platform::RunResult ShareSetup::runNetAsAdministrator(std::string_view arguments) {
    auto netPath = tools_.toolPath("net");
    if (!netPath) {
        return notStarted(netPath.error());
    }
    // runas takes the command to start as one argument, so the program and its arguments are
    // joined into one string, with the path in quotes of its own in case it holds spaces.
    return runTool("runas", {"/user:Administrator", "\"" + *netPath + "\" " + std::string(arguments)},
                   tools_.elevatedTimeLimit);
}

platform::RunResult ShareSetup::runTool(std::string program, std::vector<std::string> args,
                                        std::chrono::milliseconds timeLimit) {
    return tools_.run({.program = std::move(program), .args = std::move(args), .timeLimit = timeLimit});
}

Result<std::string> ShareSetup::catalogFolder() {
    auto program = tools_.executablePath();
    if (!program) {
        return std::unexpected(program.error());
    }
    return localhttp::utf8Text(catalogFolderOf(*program));
}

Status ShareSetup::InitShareDirectory() {
    // A share that exists without a known folder falls through: the folder beside the program is
    // worked out once more, and setupShare then leaves the existing share as it is.
    if (const ShareState state = isShareExists(); state.exists && !state.path.empty()) {
        ShareDirectoryPath = state.path;
        return {};
    }
    auto folder = catalogFolder();
    if (!folder) {
        // The platform's error names the failure already: "获取程序路径失败: <the system's reason>".
        log::error().err(folder.error()).msg("获取程序路径失败");
        return std::unexpected(folder.error());
    }
    // Set before the folder and the share are made, so it names the intended folder even when one
    // of the next steps returns an error.
    ShareDirectoryPath = *folder;
    if (auto created = createDirectory(*folder); !created) {
        log::error().err(created.error()).msg("创建目录失败");
        return created;
    }
    if (auto shared = setupShare(*folder); !shared) {
        log::error().err(shared.error()).msg("设置共享失败");
        return shared;
    }
    return {};
}

Status ShareSetup::createDirectory(const std::string& path) {
    std::error_code queryError;
    if (!reportedMissing(path, queryError)) {
        return {};
    }
    std::error_code error;
    // Creates missing parent folders too, and reports a failure through `error` instead of
    // throwing.
    fs::create_directories(pathFromUtf8(path), error);
    if (error) {
        const Error cause(error.message());
        log::error().err(cause).msg("创建目录失败");
        return fail("创建目录失败", cause);
    }
    return {};
}

Status ShareSetup::setupShare(const std::string& targetPath) {
    // Asked again although InitShareDirectory has just done so, because this method can be called
    // on its own and net refuses a name that is already shared.
    if (isShareExists().exists) {
        log::info().msg("共享已存在，无需重新创建");
        return {};
    }
    if (auto created = createWindowsShare(shareName, targetPath); !created) {
        log::error().err(created.error()).msg("创建共享失败");
        return fail("创建共享失败", created.error());
    }
    return {};
}

// Both failures are built with a cause, which isShareExists dereferences without a check. A new
// failure path here has to carry one as well.
Result<std::vector<ShareInfo>> ShareSetup::listShares() {
    const platform::RunResult listing =
        runTool("powershell", powerShellArguments(std::string(shareListingScript)), tools_.toolTimeLimit);
    if (!listing.status) {
        return fail("使用PowerShell获取共享信息失败", listing.status.error());
    }
    auto shares = json::decode<std::vector<ShareInfo>>(shareListingText(listing.output));
    if (!shares) {
        return fail("解析共享信息JSON失败", shares.error());
    }
    return shares;
}

// More than a query: a listed share whose folder is gone is removed through an elevated run, which
// may prompt the user. The answer is then "does not exist" whether or not the removal worked, so
// the caller goes on to create the share.
ShareState ShareSetup::isShareExists() {
    auto shares = listShares();
    if (!shares) {
        log::error().err(*shares.error().cause()).msg(shares.error().context());
        return fallbackToNetShare();
    }
    for (const ShareInfo& share : *shares) {
        // An entry with the right name but no path is passed over too, as it offers no folder to
        // check or to return.
        if (share.Name != shareName || share.Path.empty()) {
            continue;
        }
        if (lostCharacters(share.Path)) {
            // Whether the folder is gone can't be told, and removing a share that works costs the user
            // a consent prompt: the share is kept.
            log::warn().str("共享路径", share.Path).msg("共享路径含有无法识别的字符，保留共享");
            return shareBesideProgram();
        }
        std::error_code queryError;
        if (!reportedMissing(share.Path, queryError)) {
            return {.exists = true, .path = share.Path};
        }
        log::warn().str("共享路径", share.Path).msg("共享文件夹不存在，需要删除共享记录并重新创建");
        if (auto removed = removeExistingShare(share.Name); !removed) {
            log::error().err(removed.error()).msg("删除共享记录失败");
        }
        return {};
    }
    // An empty listing is not taken as proof that the share is missing, so net is asked as well. A
    // listing that holds other entries settles the question without it.
    if (shares->empty()) {
        return fallbackToNetShare();
    }
    log::info().msg("共享不存在");
    return {};
}

ShareState ShareSetup::fallbackToNetShare() {
    const platform::RunResult listing = runTool("net", {"share"}, tools_.toolTimeLimit);
    if (!listing.status) {
        log::error().err(listing.status.error()).msg("检查共享失败");
        return {};
    }
    // Output that cannot be decoded reads as empty text here and so counts as no share.
    if (decodedOutput(listing).find(shareName) == std::string::npos) {
        return {};
    }
    // The listing does not tell the folder reliably.
    return shareBesideProgram();
}

// The share is taken to be the one made beside the program.
ShareState ShareSetup::shareBesideProgram() {
    auto folder = catalogFolder();
    if (!folder) {
        log::warn().msg("共享存在，但无法获取路径");
        // The caller has already settled that the share exists, so a failed path lookup only
        // leaves the folder blank.
        return {.exists = true, .path = {}};
    }
    return {.exists = true, .path = *folder};
}

Status ShareSetup::removeExistingShare(std::string_view name) {
    // An empty name stands for the program's own share and gives "share publicShare /delete /y".
    // The /y answers net's question in advance, since the window it runs in is hidden.
    const std::string target(name.empty() ? shareName : name);
    const platform::RunResult removal = runElevatedNet("share " + target + " /delete /y");
    if (!removal.status) {
        const std::string text =
            "删除共享失败: " + removal.status.error().text() + "\n输出: " + decodedOutput(removal);
        log::error().err(removal.status.error()).msg(text);
        return fail(text);
    }
    return {};
}

// Tries up to three ways to create the share, each used only when the one before did not do the
// job. The path is made absolute first, because net share wants a full path and an elevated
// process need not start in this one's working directory.
Status ShareSetup::createWindowsShare(std::string_view name, const std::string& targetPath) {
    std::error_code error;
    const fs::path absolute = fs::absolute(pathFromUtf8(targetPath), error);
    if (error) {
        const Error cause(error.message());
        log::error().err(cause).msg("路径解析错误");
        return fail("路径解析错误", cause);
    }
    const std::string folder = localhttp::utf8Text(absolute);
    if (reportedMissing(folder, error)) {
        log::error().err(Error(error.message())).msg("目录不存在");
        return fail("目录不存在: " + folder);
    }
    const std::string arguments = netShareArguments(name, folder);

    // Passed as one ready text, not as a list, because netShareArguments has already placed the
    // quotes inside the name="folder" part. No prompt is involved, so the short time limit
    // applies.
    const platform::RunResult direct =
        tools_.run({.program = "net", .argumentText = arguments, .timeLimit = tools_.toolTimeLimit});
    // A run without an error still has to show up in the listing. If the share is not there, the
    // elevated run follows just as it does after a failure.
    if (!direct.status) {
        log::warn()
            .err(direct.status.error())
            .msgf("直接使用net share命令失败: %s", decodedOutput(direct).c_str());
    } else if (isShareExists().exists) {
        return {};
    }

    const platform::RunResult elevated = runElevatedNet(arguments);
    if (!elevated.status) {
        log::error()
            .err(elevated.status.error())
            .msgf("PowerShell命令执行错误: %s\n输出: %s", elevated.status.error().text().c_str(),
                  decodedOutput(elevated).c_str());
        // Reached only when the PowerShell run reported an error. If this one succeeds, control
        // goes on to the same final check as after a successful elevated run.
        const platform::RunResult asAdministrator = runNetAsAdministrator(arguments);
        if (!asAdministrator.status) {
            log::error()
                .err(asAdministrator.status.error())
                .msgf("Runas命令执行错误: %s\n输出: %s", asAdministrator.status.error().text().c_str(),
                      decodedOutput(asAdministrator).c_str());
            return fail(std::string(allMethodsFailed));
        }
    }

    // Start-Process does not hand on net's exit code, so a successful elevated run proves only
    // that net was launched. The listing decides.
    if (!isShareExists().exists) {
        log::error().msg(shareStillMissing);
        return fail(std::string(shareStillMissing));
    }
    return {};
}

Status InitShareDirectory() {
    // The object lives for this call only; what lasts is the share itself and ShareDirectoryPath.
    return ShareSetup(ShareTools{}).InitShareDirectory();
}

}  // namespace qorvel
