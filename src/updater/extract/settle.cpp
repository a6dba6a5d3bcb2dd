#include "updater/extract/settle.h"

#include <algorithm>
#include <ranges>
#include <system_error>

#include "platform/file_system.h"
#include "updater/extract/backup_layout.h"
#include "updater/extract/file_removal.h"

namespace qorvel::updater {
namespace fs = std::filesystem;
namespace {

// The previous file goes back; what the update wrote in its place goes. A folder in its place is not the
// update's and stays, and so the old file stays in the backup.
Status restoreMovedFile(const BackupLayout& layout, const fs::path& relative) {
    const fs::path saved = layout.savedFile(relative);
    if (!existsAt(saved)) {
        return {};  // never moved, or put back already
    }
    const fs::path target = layout.installDir / relative;
    if (isFolder(target)) {
        return fail("原位置是一个文件夹");
    }
    if (auto removed = removeFile(target); !removed) {
        return removed;
    }
    return platform::moveWithoutReplacing(saved, target);
}

Status undoRecord(const BackupLayout& layout, const Journal::Record& record) {
    const fs::path target = layout.installDir / record.path;
    switch (record.kind) {
        case Journal::Kind::newFile:
            return existsAt(target) && !isFolder(target) ? removeFile(target) : Status{};
        case Journal::Kind::movedFile:
            return restoreMovedFile(layout, record.path);
        case Journal::Kind::createdFolder: {
            std::error_code notEmpty;  // a folder that holds something not ours stays
            fs::remove(target, notEmpty);
            return {};
        }
        case Journal::Kind::complete:
        case Journal::Kind::rollingBack:
            return {};
    }
    return {};
}

std::string shown(const fs::path& relative) {
    const std::u8string text = relative.generic_u8string();
    return {text.begin(), text.end()};
}

// Every step's failure, each with its path, as one error.
Result<std::vector<std::string>> failedSteps(const std::vector<std::string>& failures) {
    std::string text;
    for (const auto& failure : failures) {
        text += (text.empty() ? "" : "; ") + failure;
    }
    return fail(text);
}

std::vector<fs::path> savedFiles(const BackupLayout& layout) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(layout.filesDir(), error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_directory(error)) {
            files.push_back(fs::relative(it->path(), layout.filesDir(), error));
        }
    }
    return files;
}

void removeEmptyFolders(const fs::path& root) {
    std::vector<fs::path> folders{root};
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error)) {
            folders.push_back(it->path());
        }
    }
    for (const auto& folder : folders | std::views::reverse) {
        std::error_code notEmpty;
        fs::remove(folder, notEmpty);
    }
}

// What the backup still holds once the journal's records are settled is accounted for by no record (a
// journal cut short): each such file goes back to its place when that is free and otherwise stays, never
// deleted. The journal goes first: from then on the backup holds only such files.
Result<std::vector<std::string>> keepOrReturnLeftovers(const BackupLayout& layout) {
    std::error_code error;
    fs::remove(layout.journal(), error);
    if (error) {
        return fail("删除更新日志失败", Error(error.message()));
    }
    std::vector<std::string> kept;
    for (const auto& relative : savedFiles(layout)) {
        const fs::path target = layout.installDir / relative;
        std::error_code ignored;
        fs::create_directories(target.parent_path(), ignored);
        if (!platform::moveWithoutReplacing(layout.savedFile(relative), target)) {
            kept.push_back(shown(relative));
        }
    }
    removeEmptyFolders(layout.backupDir);
    return kept;
}

// Was the update of these records complete, and not being rolled back, when it stopped?
bool endedComplete(const std::vector<Journal::Record>& records) {
    const auto last = std::ranges::find_if(records | std::views::reverse, [](const auto& record) {
        return record.kind == Journal::Kind::complete || record.kind == Journal::Kind::rollingBack;
    });
    return last != records.rend() && last->kind == Journal::Kind::complete;
}

}  // namespace

namespace backup {

Result<std::vector<std::string>> undo(const fs::path& installDir,
                                      const std::vector<Journal::Record>& records) {
    const BackupLayout layout(installDir);
    std::vector<std::string> failures;
    for (const auto& record : records | std::views::reverse) {
        if (auto undone = undoRecord(layout, record); !undone) {
            failures.push_back("恢复 '" + shown(record.path) + "' 失败: " + undone.error().text());
        }
    }
    if (!failures.empty()) {
        return failedSteps(failures);
    }
    return keepOrReturnLeftovers(layout);
}

Result<std::vector<std::string>> drop(const fs::path& installDir,
                                      const std::vector<Journal::Record>& records) {
    const BackupLayout layout(installDir);
    std::vector<std::string> failures;
    for (const auto& record : records) {
        if (record.kind != Journal::Kind::movedFile) {
            continue;
        }
        if (auto removed = removeFile(layout.savedFile(record.path)); !removed) {
            failures.push_back("删除备份 '" + shown(record.path) + "' 失败: " + removed.error().text());
        }
    }
    if (!failures.empty()) {
        return failedSteps(failures);
    }
    return keepOrReturnLeftovers(layout);
}

}  // namespace backup

std::string settledText(const SettledUpdate& settled) {
    std::string text =
        settled.rolledBack ? "上次更新未完成，已恢复旧版本" : "上次更新的文件已全部写入，已保留新版本";
    if (!settled.keptInBackup.empty()) {
        text += "；备份目录 " + std::string(backupFolderName) + " 中保留了 " +
                std::to_string(settled.keptInBackup.size()) + " 个原位置已被占用的文件:";
        for (const auto& file : settled.keptInBackup) {
            text += " " + file;
        }
    }
    return text;
}

Result<std::optional<SettledUpdate>> settleInterruptedUpdate(const fs::path& installDir) {
    const BackupLayout layout(installDir);
    if (!existsAt(layout.backupDir)) {
        return std::nullopt;
    }
    const auto records = Journal::read(layout.journal());
    const bool keepNew = endedComplete(records);
    auto kept = keepNew ? backup::drop(installDir, records) : backup::undo(installDir, records);
    if (!kept) {
        return fail("处理上次未完成的更新失败", kept.error());
    }
    return SettledUpdate{.rolledBack = !keepNew, .keptInBackup = std::move(*kept)};
}

}  // namespace qorvel::updater
