#include "updater/extract/settle.h"

#include <algorithm>
#include <map>
#include <ranges>
#include <set>
#include <system_error>

#include "common/path_text.h"
#include "platform/file_system.h"
#include "updater/extract/backup_layout.h"
#include "updater/extract/file_removal.h"
#include "updater/extract/planning.h"

namespace qorvel::updater {
namespace fs = std::filesystem;
using Kind = Journal::Kind;
namespace {

std::string shown(const fs::path& relative) {
    const std::u8string text = relative.generic_u8string();
    return {text.begin(), text.end()};
}

// A link or junction anywhere from the install folder down to the path: never followed, moved or deleted.
bool linkOnPath(const fs::path& installDir, const fs::path& relative) {
    fs::path at = installDir;
    return std::ranges::any_of(relative, [&](const fs::path& part) {
        at /= part;
        return platform::isLink(at);
    });
}

// Every step's failure, each with its path, as one error.
Error failedSteps(const std::vector<std::string>& failures) {
    std::string text;
    for (const auto& failure : failures) {
        text += (text.empty() ? "" : "; ") + failure;
    }
    return Error(text);
}

// Deletes every file in the folder that the system lets go now; the rest waits for a later run.
void clearFolder(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        [[maybe_unused]] const Status removed = removeAnything(it->path());
    }
}

// The install folder's side of undoing and dropping: what the records say the update placed, and where a
// file goes that must leave the folder while it may still be in use.
class Settler {
public:
    Settler(const fs::path& installDir, const std::vector<Journal::Record>& records,
            const StepObserver& observe)
        : layout_(installDir), observe_(observe) {
        for (const auto& record : records) {
            if (record.kind == Kind::placed && record.state) {
                placedAt_[record.path].push_back(*record.state);
            }
        }
    }

    Status undoRecord(const Journal::Record& record) {
        switch (record.kind) {
            case Kind::placed:
                return unplace(record);
            case Kind::movedFile:
                return restoreMovedFile(record.path);
            case Kind::createdFolder:
                removeCreatedFolder(record.path);
                return {};
            case Kind::complete:
            case Kind::healthy:
            case Kind::rollingBack:
                return {};
        }
        return {};
    }

    // The old file's copy in the backup goes; one the system won't delete yet waits aside.
    Status discardSaved(const fs::path& relative) {
        const fs::path saved = layout_.savedFile(relative);
        if (!existsAt(saved) || removeFile(saved)) {
            return {};
        }
        std::error_code error;
        fs::create_directories(layout_.asideDir(), error);
        for (std::size_t number = 0;; ++number) {
            const fs::path aside = layout_.asideDir() / std::to_string(number);
            if (!existsAt(aside)) {
                return platform::moveWithoutReplacing(saved, aside);
            }
        }
    }

    // Once every step is done, what no record accounts for is settled; with a failed step nothing more
    // happens and the journal stays.
    Result<SettledUpdate> finish(std::vector<std::string> failures) {
        if (!failures.empty()) {
            return std::unexpected(failedSteps(failures));
        }
        if (auto removed = removeFile(layout_.journal()); !removed) {
            return fail("删除更新日志失败", removed.error());
        }
        returnLeftovers(failures);
        clearFolder(layout_.stagedDir());
        clearFolder(layout_.asideDir());
        removeEmptyFolders(layout_.backupDir);
        if (!failures.empty()) {
            return std::unexpected(failedSteps(failures));
        }
        return std::move(outcome);
    }

    SettledUpdate outcome;

private:
    void observe(std::string_view step) const {
        if (observe_) {
            observe_(step);
        }
    }

    // The placed file goes back to its staging name when it still is the file the record names. A staged
    // file still there was never placed (or was taken back by a later placement at its path).
    Status unplace(const Journal::Record& record) {
        const fs::path staged = layout_.stagedFile(record.staged);
        const fs::path target = layout_.installDir / record.path;
        if (existsAt(staged)) {
            return {};
        }
        if (linkOnPath(layout_.installDir, record.path)) {
            return fail("'" + shown(record.path) + "' 是链接或挂载点，未处理");
        }
        if (!existsAt(target)) {
            return {};
        }
        const auto state = platform::fileState(target);
        if (!state || !record.state || !platform::sameVersion(*state, *record.state)) {
            leaveInPlace(record.path);
            return {};
        }
        if (auto moved = platform::moveWithoutReplacing(target, staged); !moved) {
            return moved;
        }
        observe("unplace");
        return {};
    }

    // The previous file goes back where the update's file was. A file the update did not place there is
    // not the update's and stays; the old file is kept then. A folder in its place fails the step.
    Status restoreMovedFile(const fs::path& relative) {
        const fs::path saved = layout_.savedFile(relative);
        if (!existsAt(saved)) {
            return {};  // never moved, or put back already
        }
        const fs::path target = layout_.installDir / relative;
        if (linkOnPath(layout_.installDir, relative)) {
            return fail("'" + shown(relative) + "' 是链接或挂载点，未处理");
        }
        if (existsAt(target)) {
            if (isFolder(target)) {
                return fail("原位置是一个文件夹");
            }
            if (placedHere(relative)) {
                return fail("新文件仍在原位置");  // its own undo failed: the old file waits for the next run
            }
            leaveInPlace(relative);
            return keep(relative);
        }
        if (auto moved = platform::moveWithoutReplacing(saved, target); !moved) {
            return moved;
        }
        observe("restore");
        return {};
    }

    // Only an empty folder goes: whatever stands at the path now that is not one stays.
    void removeCreatedFolder(const fs::path& relative) const {
        const fs::path target = layout_.installDir / relative;
        if (isFolder(target) && !linkOnPath(layout_.installDir, relative)) {
            [[maybe_unused]] const Status removed = platform::removeEmptyFolder(target);
        }
    }

    [[nodiscard]] bool placedHere(const fs::path& relative) const {
        const auto found = placedAt_.find(relative);
        const auto state = platform::fileState(layout_.installDir / relative);
        return found != placedAt_.end() && state &&
               std::ranges::any_of(found->second,
                                   [&](const auto& placed) { return platform::sameVersion(placed, *state); });
    }

    void leaveInPlace(const fs::path& relative) {
        if (reported_.insert(relative).second) {
            outcome.leftInPlace.push_back(shown(relative));
        }
    }

    // What the backup still holds once the records are settled is accounted for by no record (a journal
    // cut short): each such file goes back to its place when that is free and otherwise is kept, never
    // deleted.
    void returnLeftovers(std::vector<std::string>& failures) {
        for (const auto& relative : savedFiles()) {
            const fs::path target = layout_.installDir / relative;
            std::error_code ignored;
            if (!linkOnPath(layout_.installDir, relative.parent_path())) {
                fs::create_directories(target.parent_path(), ignored);
            }
            if (linkOnPath(layout_.installDir, relative) ||
                !platform::moveWithoutReplacing(layout_.savedFile(relative), target)) {
                if (auto kept = keep(relative); !kept) {
                    failures.push_back("保留 '" + shown(relative) + "' 失败: " + kept.error().text());
                }
            }
            observe("return");
        }
    }

    // Each settle keeps its files in a folder of its own, made fresh, so no kept file ever stands in
    // another's way; a move that fails anyway is reported, never counted as kept.
    Status keep(const fs::path& relative) {
        auto folder = keptFolder();
        if (!folder) {
            return std::unexpected(folder.error());
        }
        const fs::path kept = *folder / relative;
        std::error_code error;
        fs::create_directories(kept.parent_path(), error);
        if (error) {
            return fail("创建目录失败 '" + utf8Text(kept.parent_path()) + "'", Error(error.message()));
        }
        if (auto moved = platform::moveWithoutReplacing(layout_.savedFile(relative), kept); !moved) {
            return moved;
        }
        outcome.keptInBackup.push_back(shown(relative));
        return {};
    }

    Result<fs::path> keptFolder() {
        if (keptFolder_) {
            return *keptFolder_;
        }
        std::error_code error;
        fs::create_directories(layout_.keptDir(), error);
        for (std::size_t number = 0; !error; ++number) {
            fs::path folder = layout_.keptDir() / std::to_string(number);
            if (fs::create_directory(folder, error)) {
                keptFolder_ = folder;
                return folder;
            }
        }
        return fail("创建目录失败 '" + utf8Text(layout_.keptDir()) + "'", Error(error.message()));
    }

    [[nodiscard]] std::vector<fs::path> savedFiles() const {
        std::vector<fs::path> files;
        std::error_code error;
        for (fs::recursive_directory_iterator it(layout_.filesDir(), error), end; !error && it != end;
             it.increment(error)) {
            if (!it->is_directory(error)) {
                files.push_back(fs::relative(it->path(), layout_.filesDir(), error));
            }
        }
        return files;
    }

    static void removeEmptyFolders(const fs::path& root) {
        std::vector<fs::path> folders{root};
        std::error_code error;
        for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
             it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error)) {
                folders.push_back(it->path());
            }
        }
        for (const auto& folder : folders | std::views::reverse) {
            [[maybe_unused]] const Status removed = platform::removeEmptyFolder(folder);
        }
    }

    const BackupLayout layout_;
    const StepObserver& observe_;
    std::map<fs::path, std::vector<platform::FileState>> placedAt_;
    std::set<fs::path> reported_;
    std::optional<fs::path> keptFolder_;
};

// Did the update of these records end declared healthy, rather than unproven or being rolled back?
bool endedHealthy(const std::vector<Journal::Record>& records) {
    const auto last = std::ranges::find_if(records | std::views::reverse, [](const auto& record) {
        return record.kind == Kind::complete || record.kind == Kind::healthy ||
               record.kind == Kind::rollingBack;
    });
    return last != records.rend() && last->kind == Kind::healthy;
}

bool holdsAnything(const fs::path& folder) {
    std::error_code error;
    return fs::recursive_directory_iterator(folder, error) != fs::recursive_directory_iterator();
}

// The backup folder and its own folders and journal are the transaction's: one that is a link would
// take the undo elsewhere.
std::optional<fs::path> linkInBackup(const BackupLayout& layout) {
    for (const auto& own : {layout.backupDir, layout.journal(), layout.filesDir(), layout.stagedDir(),
                            layout.asideDir(), layout.keptDir()}) {
        if (platform::isLink(own)) {
            return own;
        }
    }
    return std::nullopt;
}

// Each part of a record's path that exists must be stored under the name the record spells (as Windows
// sees it: trailing dots and blanks aside), or another name (a short name) reaches a file the update
// never planned for, such as the backup folder itself.
Status spelledAsStored(const fs::path& installDir, const std::vector<Journal::Record>& records) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        fs::path at = installDir;
        for (const auto& part : records[i].path) {
            at /= part;
            if (!existsAt(at)) {
                break;
            }
            const auto stored = platform::storedName(at);
            const std::string spelled = utf8Text(part);
            if (!stored || !platform::sameName(*stored, pathFromUtf8(std::string(asWindowsSees(spelled))))) {
                return fail("更新日志已损坏: 第 " + std::to_string(i + 1) + " 条记录的路径 '" +
                            shown(records[i].path) + "' 在磁盘上指向其他文件");
            }
        }
    }
    return {};
}

// True when undoing the records, or giving back what the backup holds, changes the install folder.
bool undoTouchesFolder(const BackupLayout& layout, const std::vector<Journal::Record>& records) {
    return holdsAnything(layout.filesDir()) ||
           std::ranges::any_of(records, [](const auto& record) { return !record.path.empty(); });
}

}  // namespace

namespace backup {

Result<SettledUpdate> undo(const fs::path& installDir, const std::vector<Journal::Record>& records,
                           const StepObserver& observe) {
    Settler settler(installDir, records, observe);
    std::vector<std::string> failures;
    for (const auto& record : records | std::views::reverse) {
        if (auto undone = settler.undoRecord(record); !undone) {
            failures.push_back("恢复 '" + shown(record.path) + "' 失败: " + undone.error().text());
        }
    }
    settler.outcome.rolledBack = true;
    return settler.finish(std::move(failures));
}

Result<SettledUpdate> drop(const fs::path& installDir, const std::vector<Journal::Record>& records,
                           const StepObserver& observe) {
    Settler settler(installDir, records, observe);
    std::vector<std::string> failures;
    for (const auto& record : records) {
        if (record.kind != Kind::movedFile) {
            continue;
        }
        if (auto removed = settler.discardSaved(record.path); !removed) {
            failures.push_back("删除备份 '" + shown(record.path) + "' 失败: " + removed.error().text());
        }
    }
    return settler.finish(std::move(failures));
}

}  // namespace backup

std::string settledText(const SettledUpdate& settled) {
    std::string text = settled.rolledBack ? "上次更新未完成，已恢复旧版本" : "上次更新已完成，已保留新版本";
    const auto listed = [&text](const std::vector<std::string>& files) {
        for (const auto& file : files) {
            text += " " + file;
        }
    };
    if (!settled.keptInBackup.empty()) {
        text += "；备份目录 " + std::string(backupFolderName) + " 中保留了 " +
                std::to_string(settled.keptInBackup.size()) + " 个原位置已被占用的文件:";
        listed(settled.keptInBackup);
    }
    if (!settled.leftInPlace.empty()) {
        text +=
            "；" + std::to_string(settled.leftInPlace.size()) + " 个文件在更新之后被更改或替换，已保持原样:";
        listed(settled.leftInPlace);
    }
    return text;
}

Result<std::optional<SettledUpdate>> settleInterruptedUpdate(const fs::path& installDir,
                                                             const StepObserver& observe,
                                                             const BeforeUndo& beforeUndo) {
    constexpr std::string_view unchanged = "处理上次未完成的更新失败 (未做任何修改)";
    const BackupLayout layout(installDir);
    if (!existsAt(layout.backupDir)) {
        return std::nullopt;
    }
    if (const auto link = linkInBackup(layout)) {
        return fail(std::string(unchanged), Error("'" + utf8Text(*link) + "' 是链接或挂载点，未处理"));
    }
    const auto records = Journal::read(layout.journal());
    if (!records) {
        return fail(std::string(unchanged), records.error());
    }
    if (auto spelled = spelledAsStored(installDir, *records); !spelled) {
        return fail(std::string(unchanged), spelled.error());
    }
    if (!existsAt(layout.journal()) && !holdsAnything(layout.filesDir())) {
        clearFolder(layout.stagedDir());
        clearFolder(layout.asideDir());
        for (const auto& own : {layout.stagedDir(), layout.asideDir(), layout.filesDir(), layout.backupDir}) {
            [[maybe_unused]] const Status removed = platform::removeEmptyFolder(own);  // what is kept stays
        }
        return std::nullopt;
    }
    const bool healthy = endedHealthy(*records);
    if (!healthy && beforeUndo && undoTouchesFolder(layout, *records)) {
        if (auto ready = beforeUndo(); !ready) {
            return fail(std::string(unchanged), ready.error());
        }
    }
    auto settled =
        healthy ? backup::drop(installDir, *records, observe) : backup::undo(installDir, *records, observe);
    if (!settled) {
        return fail("处理上次未完成的更新失败", settled.error());
    }
    return std::optional(std::move(*settled));
}

}  // namespace qorvel::updater
