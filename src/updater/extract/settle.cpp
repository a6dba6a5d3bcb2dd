#include "updater/extract/settle.h"

#include <algorithm>
#include <ranges>
#include <system_error>

#include "common/path_text.h"
#include "platform/file_system.h"
#include "updater/extract/backup_layout.h"
#include "updater/extract/file_removal.h"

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

// folder/0/relative, folder/1/relative, ...: the first that is free, its folders made.
fs::path freeNumberedPath(const fs::path& folder, const fs::path& relative) {
    fs::path path;
    for (int number = 0; existsAt(path = folder / std::to_string(number) / relative); ++number) {
    }
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    return path;
}

// The install folder's side of undoing and dropping: what the records say the update wrote, and where a
// file goes that must leave the folder while it may still be in use.
class Settler {
public:
    Settler(const fs::path& installDir, const std::vector<Journal::Record>& records,
            const StepObserver& observe)
        : layout_(installDir), records_(records), observe_(observe) {}

    Status undoRecord(const Journal::Record& record) {
        const fs::path target = layout_.installDir / record.path;
        switch (record.kind) {
            case Kind::newFile:
                return removeWritten(record.path);
            case Kind::movedFile:
                return restoreMovedFile(record.path);
            case Kind::createdFolder:
                if (!platform::isLink(target)) {
                    std::error_code notEmpty;  // a folder that holds something not ours stays
                    fs::remove(target, notEmpty);
                }
                return {};
            case Kind::written:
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
        return putAside(saved);
    }

    // What the backup still holds once the records are settled is accounted for by no record (a journal
    // cut short): each such file goes back to its place when that is free and otherwise is kept, never
    // deleted. The journal goes first: from then on the backup holds only such files.
    Status returnLeftovers() {
        if (auto removed = removeFile(layout_.journal()); !removed) {
            return fail("删除更新日志失败", removed.error());
        }
        for (const auto& relative : savedFiles()) {
            const fs::path target = layout_.installDir / relative;
            std::error_code ignored;
            if (!linkOnPath(layout_.installDir, relative.parent_path())) {
                fs::create_directories(target.parent_path(), ignored);
            }
            if (linkOnPath(layout_.installDir, relative) ||
                !platform::moveWithoutReplacing(layout_.savedFile(relative), target)) {
                keep(relative);
            }
            observe("return");
        }
        removeEmptyFolders(layout_.backupDir);
        return {};
    }

    // Once every step is done, what no record accounts for is settled; with a failed step nothing more
    // happens and the journal stays.
    Result<SettledUpdate> finish(const std::vector<std::string>& failures) {
        if (!failures.empty()) {
            return std::unexpected(failedSteps(failures));
        }
        if (auto returned = returnLeftovers(); !returned) {
            return std::unexpected(returned.error());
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

    // The update's file at an N path goes; anything else there stays.
    Status removeWritten(const fs::path& relative) {
        const fs::path target = layout_.installDir / relative;
        if (linkOnPath(layout_.installDir, relative)) {
            return fail("'" + shown(relative) + "' 是链接或挂载点，未处理");
        }
        if (!existsAt(target) || isFolder(target)) {
            return {};
        }
        if (!writtenByUpdate(relative)) {
            outcome.leftInPlace.push_back(shown(relative));
            return {};
        }
        return putAside(target);
    }

    // The previous file goes back where the update's file was. A folder in its place, or a file the update
    // did not write, is not the update's and stays; the old file then stays in the backup.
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
            if (!writtenByUpdate(relative)) {
                outcome.leftInPlace.push_back(shown(relative));
                return {};
            }
            if (auto aside = putAside(target); !aside) {
                return aside;
            }
        }
        if (auto moved = platform::moveWithoutReplacing(saved, target); !moved) {
            return moved;
        }
        observe("restore");
        return {};
    }

    // A file is the update's when its state is one the update recorded after writing it, or when no state
    // was recorded for its path: the update stopped while writing it.
    bool writtenByUpdate(const fs::path& relative) const {
        const auto recordsOf = [&](const Journal::Record& record) {
            return record.kind == Kind::written && record.path == relative;
        };
        if (std::ranges::none_of(records_, recordsOf)) {
            return true;
        }
        const auto state = platform::fileState(layout_.installDir / relative);
        return state && std::ranges::any_of(records_, [&](const Journal::Record& record) {
                   return record.kind == Kind::written && record.state &&
                          platform::sameVersion(*record.state, *state);
               });
    }

    // Renames the file out of the install folder's way (Windows renames even a running program), then
    // deletes it if the system lets it; what it won't delete yet goes at a later run.
    Status putAside(const fs::path& file) {
        const fs::path aside = freeNumberedPath(layout_.asideDir(), file.filename());
        if (auto moved = platform::moveWithoutReplacing(file, aside); !moved) {
            return moved;
        }
        [[maybe_unused]] const Status removed = removeFile(aside);
        observe("aside");
        return {};
    }

    // Each settle keeps its files in a folder of its own, so no kept file ever stands in another's way.
    void keep(const fs::path& relative) {
        [[maybe_unused]] const Status moved = platform::moveWithoutReplacing(
            layout_.savedFile(relative), freeNumberedPath(layout_.keptDir(), relative));
        outcome.keptInBackup.push_back(shown(relative));
    }

    std::vector<fs::path> savedFiles() const {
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
            std::error_code notEmpty;
            fs::remove(folder, notEmpty);
        }
    }

    const BackupLayout layout_;
    const std::vector<Journal::Record>& records_;
    const StepObserver& observe_;
};

// Did the update of these records end declared healthy, rather than unproven or being rolled back?
bool endedHealthy(const std::vector<Journal::Record>& records) {
    const auto last = std::ranges::find_if(records | std::views::reverse, [](const auto& record) {
        return record.kind == Kind::complete || record.kind == Kind::healthy ||
               record.kind == Kind::rollingBack;
    });
    return last != records.rend() && last->kind == Kind::healthy;
}

// What an earlier run put aside goes once the system lets it.
void clearAside(const BackupLayout& layout) {
    std::error_code error;
    for (fs::directory_iterator it(layout.asideDir(), error), end; !error && it != end; it.increment(error)) {
        [[maybe_unused]] const Status removed = removeAnything(it->path());
    }
    fs::remove(layout.asideDir(), error);
}

bool holdsAnything(const fs::path& folder) {
    std::error_code error;
    return fs::recursive_directory_iterator(folder, error) != fs::recursive_directory_iterator();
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
    return settler.finish(failures);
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
    return settler.finish(failures);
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
                                                             const StepObserver& observe) {
    const BackupLayout layout(installDir);
    if (!existsAt(layout.backupDir)) {
        return std::nullopt;
    }
    clearAside(layout);
    if (!existsAt(layout.journal()) && !holdsAnything(layout.filesDir())) {
        std::error_code notEmpty;  // what is kept stays, and the folder with it
        fs::remove(layout.filesDir(), notEmpty);
        fs::remove(layout.backupDir, notEmpty);
        return std::nullopt;
    }
    const auto records = Journal::read(layout.journal());
    if (!records) {
        return fail("处理上次未完成的更新失败 (未做任何修改)", records.error());
    }
    auto settled = endedHealthy(*records) ? backup::drop(installDir, *records, observe)
                                          : backup::undo(installDir, *records, observe);
    if (!settled) {
        return fail("处理上次未完成的更新失败", settled.error());
    }
    return std::optional(std::move(*settled));
}

}  // namespace qorvel::updater
