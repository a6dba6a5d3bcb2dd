#include "updater/extract/install_transaction.h"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>

#include "common/path_text.h"
#include "updater/extract/backup_layout.h"
#include "updater/extract/file_removal.h"
#include "updater/extract/install_lock.h"
#include "updater/extract/planning.h"
#include "updater/extract/settle.h"

namespace qorvel::updater {
namespace fs = std::filesystem;
using Kind = Journal::Kind;
namespace {

constexpr fs::perms folderPermissions = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec;

Error fromErrorCode(const std::error_code& error) {
    return Error(error.message());
}

std::optional<platform::FileIdentity> knownIdentity(const fs::path& path) {
    auto identity = platform::fileIdentity(path);
    if (!identity || !identity->known()) {
        return std::nullopt;
    }
    return *identity;
}

bool holdsVersion(const std::vector<platform::FileState>& states, const platform::FileState& state) {
    return std::ranges::any_of(states, [&](const auto& held) { return platform::sameVersion(held, state); });
}

// The system may reach an existing file through a name that is not its own (a short name such as
// UPDATE~1.EXE): such a name is refused rather than let it claim a file it doesn't spell.
Status spelledAsStored(const fs::path& path) {
    auto stored = platform::storedName(path);
    if (!stored) {
        return std::unexpected(stored.error());
    }
    if (!platform::sameName(*stored, path.filename())) {
        return fail("名称 '" + utf8Text(path.filename()) + "' 指向已有的 '" + utf8Text(*stored) + "'");
    }
    return {};
}

Error linkOnPath(const fs::path& path) {
    return Error("'" + utf8Text(path) + "' 是链接或挂载点，更新不经过它");
}

}  // namespace

// The records and disk steps of one claim, worked out before any of them is taken.
class InstallTransaction::ClaimPlan {
public:
    explicit ClaimPlan(InstallTransaction& transaction) : transaction_(transaction) {}

    Status addFolders(const fs::path& relativeDir) {
        fs::path relative;
        for (const auto& part : relativeDir) {
            relative /= part;
            if (transaction_.checkedFolders_.contains(relative) || plannedFolders_.contains(relative)) {
                continue;
            }
            const fs::path folder = transaction_.installDir_ / relative;
            if (claimedPathReaching(relative)) {
                return fail("已存在同名文件");  // a file of this plan
            }
            if (!existsAt(folder)) {
                records.push_back({.kind = Kind::createdFolder, .path = relative});
                plannedFolders_.insert(relative);
                continue;
            }
            if (platform::isLink(folder)) {
                return std::unexpected(linkOnPath(folder));
            }
            if (!isFolder(folder)) {
                return fail("已存在同名文件");
            }
            if (auto spelled = spelledAsStored(folder); !spelled) {
                return spelled;
            }
            transaction_.checkedFolders_.insert(relative);
        }
        return {};
    }

    Status addFile(const fs::path& relative) {
        const fs::path target = transaction_.installDir_ / relative;
        if (plannedFolders_.contains(relative)) {
            return fail("已存在同名文件夹");  // a folder of this plan
        }
        if (plannedFolders_.contains(relative.parent_path()) || !existsAt(target)) {
            if (!claimedPathReaching(relative)) {
                records.push_back({.kind = Kind::newFile, .path = relative});
                claimedPaths_.push_back(relative);
            }
            return {};
        }
        if (platform::isLink(target)) {
            return std::unexpected(linkOnPath(target));
        }
        // The system decides what a name reaches: "a.txt.", "A.TXT" and a short name all reach "a.txt".
        // Such a file is known by its id with its size and time, never by an id alone.
        const auto state = platform::fileState(target);
        const bool identified = state && state->identity.known();
        if (identified && (transaction_.wroteVersion(*state) || holdsVersion(claimed_, *state))) {
            return {};
        }
        if (isFolder(target)) {
            return fail("已存在同名文件夹");  // its content may be the user's: never moved, never deleted
        }
        if (identified && transaction_.reserved_.contains(state->identity)) {
            return fail("不能替换更新程序自身或更新的工作文件");
        }
        if (auto spelled = spelledAsStored(target); !spelled) {
            return spelled;
        }
        // The backup never gives up a file it holds: what a record says was moved there must be the file
        // this claim moved, or undoing it would put a stranger in the old file's place.
        if (existsAt(BackupLayout(transaction_.installDir_).savedFile(relative)) ||
            claimedPathReaching(relative)) {
            return fail("移动旧文件到备份目录失败", Error("备份目录中已有同名文件"));
        }
        records.push_back({.kind = Kind::movedFile, .path = relative});
        claimedPaths_.push_back(relative);
        if (state) {
            claimed_.push_back(*state);
        }
        return {};
    }

    std::vector<Journal::Record> records;

private:
    // Another path of this plan that the system takes for the same name (letter case).
    bool claimedPathReaching(const fs::path& relative) const {
        return std::ranges::any_of(claimedPaths_, [&](const fs::path& claimed) {
            return platform::sameName(claimed.generic_u8string(), relative.generic_u8string());
        });
    }

    InstallTransaction& transaction_;
    std::set<fs::path> plannedFolders_;
    std::vector<platform::FileState> claimed_;
    std::vector<fs::path> claimedPaths_;
};

Result<std::unique_ptr<InstallTransaction>> InstallTransaction::begin(const fs::path& installDir,
                                                                      TransactionProbe probe) {
    if (auto settled = settleInterruptedUpdate(installDir); !settled) {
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
    std::unique_ptr<InstallTransaction> transaction(
        new InstallTransaction(installDir, std::move(*journal), std::move(probe)));
    for (const fs::path& own : {installDir / fs::path(updaterExecutable), layout.backupDir, layout.journal(),
                                installDir / fs::path(installLockName)}) {
        if (const auto identity = knownIdentity(own)) {
            transaction->reserved_.insert(*identity);
        }
    }
    transaction->observe("journal");
    return transaction;
}

InstallTransaction::InstallTransaction(fs::path installDir, Journal journal, TransactionProbe probe)
    : installDir_(std::move(installDir)), journal_(std::move(journal)), probe_(std::move(probe)) {}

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

bool InstallTransaction::wroteVersion(const platform::FileState& state) const {
    return holdsVersion(written_, state);
}

void InstallTransaction::observe(std::string_view step) const {
    if (probe_.after) {
        probe_.after(step);
    }
}

Status InstallTransaction::record(const std::vector<Journal::Record>& entries, bool flush) {
    if (finished_) {
        return fail("安装事务已结束");
    }
    for (const auto& entry : entries) {
        if (probe_.beforeRecord) {
            if (auto allowed = probe_.beforeRecord(entry.kind); !allowed) {
                return fail("写入更新日志失败", allowed.error());
            }
        }
    }
    if (auto appended = journal_->append(entries); !appended) {
        return fail("写入更新日志失败", appended.error());
    }
    if (flush) {
        if (auto flushed = journal_->flush(); !flushed) {
            return fail("写入更新日志失败", flushed.error());
        }
    }
    records_.insert(records_.end(), entries.begin(), entries.end());
    observe("journal");
    return {};
}

Status InstallTransaction::createFolders(const fs::path& relativeDir) {
    ClaimPlan plan(*this);
    if (auto planned = plan.addFolders(relativeDir); !planned) {
        return planned;
    }
    return carryOut(plan);
}

Status InstallTransaction::claimFiles(std::span<const fs::path> relativeFiles) {
    ClaimPlan plan(*this);
    for (const auto& relative : relativeFiles) {
        const fs::path target = installDir_ / relative;
        if (auto folders = plan.addFolders(relative.parent_path()); !folders) {
            return fail("创建目录失败 '" + utf8Text(target.parent_path()) + "'", folders.error());
        }
        if (auto claimed = plan.addFile(relative); !claimed) {
            return fail("创建/打开解压文件失败 '" + utf8Text(target) + "'", claimed.error());
        }
    }
    return carryOut(plan);
}

// The plan's records on the disk with one flush, then its steps in order.
Status InstallTransaction::carryOut(const ClaimPlan& plan) {
    if (plan.records.empty()) {
        return {};
    }
    if (auto recorded = record(plan.records, true); !recorded) {
        return recorded;
    }
    const BackupLayout layout(installDir_);
    for (const auto& entry : plan.records) {
        const fs::path target = installDir_ / entry.path;
        std::error_code error;
        if (entry.kind == Kind::createdFolder) {
            fs::create_directory(target, error);
            if (error) {
                return fail("创建目录失败 '" + utf8Text(target) + "'", fromErrorCode(error));
            }
            fs::permissions(target, folderPermissions, error);
            checkedFolders_.insert(entry.path);
            observe("folder");
        } else if (entry.kind == Kind::movedFile) {
            const fs::path saved = layout.savedFile(entry.path);
            fs::create_directories(saved.parent_path(), error);
            if (error) {
                return fail("移动旧文件到备份目录失败", fromErrorCode(error));
            }
            if (auto moved = platform::moveWithoutReplacing(target, saved); !moved) {
                return fail("创建/打开解压文件失败 '" + utf8Text(target) + "'",
                            Error("移动旧文件到备份目录失败", moved.error()));
            }
            observe("move");
        }
    }
    return {};
}

Status InstallTransaction::filesWritten(std::span<const fs::path> relativeFiles) {
    std::vector<Journal::Record> entries;
    for (const auto& relative : relativeFiles) {
        auto state = platform::fileState(installDir_ / relative);
        if (!state) {
            return fail("读取文件信息失败 '" + utf8Text(installDir_ / relative) + "'", state.error());
        }
        written_.push_back(*state);
        entries.push_back({.kind = Kind::written, .path = relative, .state = *state});
    }
    return record(entries, false);
}

Status InstallTransaction::markComplete() {
    return record({{.kind = Kind::complete}}, true);
}

Status InstallTransaction::commit() {
    // Without this record on the disk a later settle takes the release for unproven and rolls it back.
    auto recorded = record({{.kind = Kind::healthy}}, true);
    finish();
    if (!recorded) {
        return recorded;
    }
    if (auto dropped = backup::drop(installDir_, records_, probe_.after); !dropped) {
        return fail("删除备份目录失败", dropped.error());
    }
    return {};
}

Status InstallTransaction::rollback() {
    // Undoing without the record could leave a journal that ends complete over a half-restored folder;
    // the next run then settles from the journal as it stands.
    auto recorded = record({{.kind = Kind::rollingBack}}, true);
    finish();
    if (!recorded) {
        return fail("恢复旧文件失败", recorded.error());
    }
    if (auto undone = backup::undo(installDir_, records_, probe_.after); !undone) {
        return fail("恢复旧文件失败", undone.error());
    }
    return {};
}

// No record follows; the journal closes, since the system deletes no file that is open without sharing.
void InstallTransaction::finish() {
    finished_ = true;
    journal_.reset();
}

}  // namespace qorvel::updater
