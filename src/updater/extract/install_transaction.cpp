#include "updater/extract/install_transaction.h"

#include <exception>
#include <string>
#include <system_error>

#include "common/path_text.h"
#include "updater/extract/backup_layout.h"
#include "updater/extract/file_removal.h"
#include "updater/extract/settle.h"

namespace qorvel::updater {
namespace fs = std::filesystem;
namespace {

constexpr fs::perms folderPermissions = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec;

Error fromErrorCode(const std::error_code& error) {
    return Error(error.message());
}

// Kept files of an earlier update don't stop this one: they stay where they are, and a move into the
// backup never replaces one.
Status settleEarlierUpdate(const fs::path& installDir) {
    auto settled = settleInterruptedUpdate(installDir);
    if (!settled) {
        return std::unexpected(settled.error());
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<InstallTransaction>> InstallTransaction::begin(const fs::path& installDir,
                                                                      StepObserver observer) {
    if (auto settled = settleEarlierUpdate(installDir); !settled) {
        return std::unexpected(settled.error());
    }
    const BackupLayout layout(installDir);
    std::error_code error;
    fs::create_directories(layout.filesDir(), error);
    if (error) {
        return fail("创建目录失败 '" + utf8Text(layout.filesDir()) + "'", fromErrorCode(error));
    }
    auto journal = Journal::create(layout.journal());
    if (!journal) {
        return fail("创建更新日志失败 '" + utf8Text(layout.journal()) + "'", journal.error());
    }
    return std::unique_ptr<InstallTransaction>(
        new InstallTransaction(installDir, std::move(*journal), std::move(observer)));
}

InstallTransaction::InstallTransaction(fs::path installDir, Journal journal, StepObserver observer)
    : installDir_(std::move(installDir)), journal_(std::move(journal)), observer_(std::move(observer)) {}

InstallTransaction::~InstallTransaction() {
    if (finished_) {
        return;
    }
    try {
        // A rollback that fails leaves its journal behind, and the next updater run finishes it.
        [[maybe_unused]] const Status undone = rollback();
    } catch (const std::exception&) {  // out of memory: nothing better to do in a destructor
    }
}

void InstallTransaction::stepTaken() const {
    if (observer_) {
        observer_();
    }
}

Status InstallTransaction::record(Journal::Kind kind, const fs::path& relative) {
    if (finished_) {
        return fail("安装事务已结束");
    }
    Journal::Record entry{.kind = kind, .path = relative};
    if (auto appended = journal_->append(entry); !appended) {
        return fail("写入更新日志失败", appended.error());
    }
    records_.push_back(std::move(entry));
    stepTaken();
    return {};
}

Status InstallTransaction::createFolders(const fs::path& relativeDir) {
    fs::path relative;
    for (const auto& part : relativeDir) {
        relative /= part;
        const fs::path folder = installDir_ / relative;
        if (existsAt(folder)) {
            if (!isFolder(folder)) {
                return fail("已存在同名文件");
            }
            continue;
        }
        if (auto recorded = record(Journal::Kind::createdFolder, relative); !recorded) {
            return recorded;
        }
        std::error_code error;
        fs::create_directory(folder, error);
        if (error) {
            return std::unexpected(fromErrorCode(error));
        }
        fs::permissions(folder, folderPermissions, error);
    }
    return {};
}

Status InstallTransaction::claimFile(const fs::path& relativeFile) {
    const fs::path target = installDir_ / relativeFile;
    if (!existsAt(target)) {
        return record(Journal::Kind::newFile, relativeFile);
    }
    // The system decides what a name reaches: "a.txt.", "A.TXT" and a short name all reach "a.txt".
    if (const auto identity = platform::fileIdentity(target); identity && written_.contains(*identity)) {
        return {};
    }
    if (isFolder(target)) {
        return fail("已存在同名文件夹");  // its content may be the user's: never moved, never deleted
    }
    // The backup never gives up a file it holds: what a record says was moved there must be the file
    // this claim moved, or undoing it would put a stranger in the old file's place.
    const fs::path saved = BackupLayout(installDir_).savedFile(relativeFile);
    if (existsAt(saved)) {
        return fail("移动旧文件到备份目录失败", Error("备份目录中已有同名文件"));
    }
    if (auto recorded = record(Journal::Kind::movedFile, relativeFile); !recorded) {
        return recorded;
    }
    std::error_code error;
    fs::create_directories(saved.parent_path(), error);
    if (error) {
        return fail("移动旧文件到备份目录失败", fromErrorCode(error));
    }
    if (auto moved = platform::moveWithoutReplacing(target, saved); !moved) {
        return fail("移动旧文件到备份目录失败", moved.error());
    }
    stepTaken();
    return {};
}

void InstallTransaction::fileWritten(const fs::path& relativeFile) {
    if (const auto identity = platform::fileIdentity(installDir_ / relativeFile)) {
        written_.insert(*identity);
    }
}

void InstallTransaction::markComplete() {
    [[maybe_unused]] const Status recorded = record(Journal::Kind::complete, {});
}

Status InstallTransaction::commit() {
    if (finished_) {
        return fail("安装事务已结束");
    }
    finished_ = true;
    journal_.reset();  // the system deletes no file that is open without sharing
    if (auto dropped = backup::drop(installDir_, records_); !dropped) {
        return fail("删除备份目录失败", dropped.error());
    }
    return {};
}

Status InstallTransaction::rollback() {
    if (auto recorded = record(Journal::Kind::rollingBack, {}); !recorded && finished_) {
        return recorded;
    }
    finished_ = true;
    journal_.reset();
    if (auto undone = backup::undo(installDir_, records_); !undone) {
        return fail("恢复旧文件失败", undone.error());
    }
    return {};
}

}  // namespace qorvel::updater
