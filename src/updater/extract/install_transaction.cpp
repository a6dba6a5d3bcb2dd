#include "updater/extract/install_transaction.h"

#include <algorithm>
#include <charconv>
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

// The first link or junction from the install folder down to the path, checked right before a rename
// that would go through it.
std::optional<fs::path> firstLinkOnPath(const fs::path& installDir, const fs::path& relative) {
    fs::path at = installDir;
    for (const auto& part : relative) {
        at /= part;
        if (platform::isLink(at)) {
            return at;
        }
    }
    return std::nullopt;
}

// After what an earlier run staged and could not delete yet (a program that still ran), so that no two
// transactions share a staging name.
std::size_t firstFreeStagedNumber(const fs::path& stagedDir) {
    std::size_t next = 0;
    std::error_code error;
    for (fs::directory_iterator it(stagedDir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::size_t number = 0;
        const auto [last, parsed] = std::from_chars(name.data(), name.data() + name.size(), number);
        if (parsed == std::errc() && last == name.data() + name.size()) {
            next = std::max(next, number + 1);
        }
    }
    return next;
}

}  // namespace

// The records of one placement, worked out before any of its steps is taken.
class InstallTransaction::PlacementPlan {
public:
    explicit PlacementPlan(InstallTransaction& transaction) : transaction_(transaction) {}

    Status addFolders(const fs::path& relativeDir) {
        fs::path relative;
        for (const auto& part : relativeDir) {
            relative /= part;
            if (transaction_.checkedFolders_.contains(relative) || plannedFolders_.contains(relative)) {
                continue;
            }
            const fs::path folder = transaction_.installDir_ / relative;
            if (plannedPathReaching(relative)) {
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

    Status addFile(const fs::path& relative, std::size_t staged, const platform::FileState& state) {
        if (plannedFolders_.contains(relative)) {
            return fail("已存在同名文件夹");  // a folder of this plan
        }
        const auto old = oldFileAt(relative);
        if (!old) {
            return std::unexpected(old.error());
        }
        const fs::path spelled = spelledAsOnDisk(relative);
        if (const auto& oldState = *old) {
            records.push_back({.kind = Kind::movedFile, .path = spelled});
            movedStates_.push_back(*oldState);
        }
        records.push_back({.kind = Kind::placed, .path = spelled, .state = state, .staged = staged});
        plannedPaths_.push_back(relative);
        return {};
    }

    std::vector<Journal::Record> records;

private:
    // The state of an old file that must go into the backup before the new one takes its place; nothing
    // when the place is free or holds a file of this update (another spelling reaches it).
    [[nodiscard]] Result<std::optional<platform::FileState>> oldFileAt(const fs::path& relative) const {
        const fs::path target = transaction_.installDir_ / relative;
        if (plannedFolders_.contains(relative.parent_path()) || !existsAt(target) ||
            plannedPathReaching(relative)) {
            return std::nullopt;
        }
        if (platform::isLink(target)) {
            return std::unexpected(linkOnPath(target));
        }
        // The system decides what a name reaches: "a.txt.", "A.TXT" and a short name all reach "a.txt".
        // Such a file is known by its id with its size and time, never by an id alone.
        const auto state = platform::fileState(target);
        const bool identified = state && state->identity.known();
        if (identified && (transaction_.placedAs(*state) || movedHere(*state))) {
            return std::nullopt;
        }
        if (isFolder(target)) {
            return fail("已存在同名文件夹");  // its content may be the user's: never moved, never deleted
        }
        if (identified && transaction_.reserved_.contains(state->identity)) {
            return fail("不能替换更新程序自身或更新的工作文件");
        }
        if (auto spelled = spelledAsStored(target); !spelled) {
            return std::unexpected(spelled.error());
        }
        // The backup never gives up a file it holds: what a record says was moved there must be the file
        // this claim moved, or undoing it would put a stranger in the old file's place.
        if (existsAt(BackupLayout(transaction_.installDir_).savedFile(relative))) {
            return fail("移动旧文件到备份目录失败", Error("备份目录中已有同名文件"));
        }
        if (!state) {
            return std::unexpected(state.error());
        }
        return std::optional(*state);
    }

    // A path that reaches an existing file under another spelling (another letter case, or a short name
    // of a file this update placed) is recorded under the name the disk stores: the new file takes the
    // place that the name reached, and an undo gives the old file back its own name.
    [[nodiscard]] fs::path spelledAsOnDisk(const fs::path& relative) const {
        const auto stored = platform::storedName(transaction_.installDir_ / relative);
        return stored ? relative.parent_path() / *stored : relative;
    }

    [[nodiscard]] bool movedHere(const platform::FileState& state) const {
        return std::ranges::any_of(movedStates_,
                                   [&](const auto& moved) { return platform::sameVersion(moved, state); });
    }

    // Another path of this plan that the system takes for the same name (letter case).
    [[nodiscard]] bool plannedPathReaching(const fs::path& relative) const {
        return std::ranges::any_of(plannedPaths_, [&](const fs::path& planned) {
            return platform::sameName(planned.generic_u8string(), relative.generic_u8string());
        });
    }

    InstallTransaction& transaction_;
    std::set<fs::path> plannedFolders_;
    std::vector<platform::FileState> movedStates_;
    std::vector<fs::path> plannedPaths_;
};

Result<std::unique_ptr<InstallTransaction>> InstallTransaction::begin(const fs::path& installDir,
                                                                      TransactionProbe probe) {
    if (auto settled = settleInterruptedUpdate(installDir); !settled) {
        return std::unexpected(settled.error());
    }
    const BackupLayout layout(installDir);
    for (const auto& folder : {layout.filesDir(), layout.stagedDir()}) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) {
            return fail("创建目录失败 '" + utf8Text(folder) + "'", fromErrorCode(error));
        }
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
    transaction->nextStaged_ = firstFreeStagedNumber(layout.stagedDir());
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

std::optional<std::size_t> InstallTransaction::placedAs(const platform::FileState& state) const {
    const auto found = placed_.find(state.identity);
    if (found == placed_.end() || !platform::sameVersion(found->second.state, state)) {
        return std::nullopt;
    }
    return found->second.staged;
}

void InstallTransaction::observe(std::string_view step) const {
    if (probe_.after) {
        probe_.after(step);
    }
}

Status InstallTransaction::record(const std::vector<Journal::Record>& entries) {
    if (finished_ || committed_) {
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
    records_.insert(records_.end(), entries.begin(), entries.end());
    observe("journal");
    return {};
}

Result<StagedFile> InstallTransaction::stageFile() {
    const std::size_t number = nextStaged_++;
    const fs::path path = BackupLayout(installDir_).stagedFile(number);
    auto output = platform::OutputFile::createNew(path);
    if (!output) {
        return fail("创建临时文件失败 '" + utf8Text(path) + "'", output.error());
    }
    return StagedFile{.number = number, .path = path, .output = std::move(*output)};
}

Status InstallTransaction::placeFiles(std::span<const Placement> placements) {
    if (placements.empty()) {
        return {};
    }
    const BackupLayout layout(installDir_);
    PlacementPlan plan(*this);
    for (const auto& [relative, staged] : placements) {
        const fs::path target = installDir_ / relative;
        const auto state = platform::fileState(layout.stagedFile(staged));
        if (!state) {
            return fail("读取文件信息失败 '" + utf8Text(layout.stagedFile(staged)) + "'", state.error());
        }
        if (auto folders = plan.addFolders(relative.parent_path()); !folders) {
            return fail("创建目录失败 '" + utf8Text(target.parent_path()) + "'", folders.error());
        }
        if (auto added = plan.addFile(relative, staged, *state); !added) {
            return fail("创建/打开解压文件失败 '" + utf8Text(target) + "'", added.error());
        }
    }
    if (auto recorded = record(plan.records); !recorded) {
        return recorded;
    }
    return carryOut(plan.records);
}

// The records' steps in order, then the folders they changed on the disk.
Status InstallTransaction::carryOut(const std::vector<Journal::Record>& records) {
    const BackupLayout layout(installDir_);
    std::set<fs::path> changedFolders{layout.stagedDir()};
    for (const auto& entry : records) {
        const fs::path target = installDir_ / entry.path;
        std::error_code error;
        changedFolders.insert(target.parent_path());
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
            changedFolders.insert(saved.parent_path());
            observe("move");
        } else if (auto placed = place(entry); !placed) {
            return placed;
        }
    }
    const std::vector<fs::path> folders(changedFolders.begin(), changedFolders.end());
    if (auto flushed = platform::flushFolders(folders); !flushed) {
        return fail("写入目录失败 '" + utf8Text(installDir_) + "'", flushed.error());
    }
    return {};
}

// The staged file goes to its path; a file this update placed there before goes back to its own staging
// name first. Anything else there now (or a link on the way) came since the plan: nothing moves.
Status InstallTransaction::place(const Journal::Record& placement) {
    const BackupLayout layout(installDir_);
    const fs::path target = installDir_ / placement.path;
    const auto failed = [&](Error cause) {
        return fail("创建/打开解压文件失败 '" + utf8Text(target) + "'", std::move(cause));
    };
    if (const auto link = firstLinkOnPath(installDir_, placement.path)) {
        return failed(linkOnPath(*link));
    }
    if (existsAt(target)) {
        const auto state = platform::fileState(target);
        const auto earlier = state ? placedAs(*state) : std::nullopt;
        if (!earlier) {
            return failed(Error("已存在同名文件"));
        }
        if (auto back = platform::moveWithoutReplacing(target, layout.stagedFile(*earlier)); !back) {
            return failed(back.error());
        }
        placed_.erase(state->identity);
    }
    if (auto moved = platform::moveWithoutReplacing(layout.stagedFile(placement.staged), target); !moved) {
        return failed(moved.error());
    }
    if (const auto& state = placement.state; state && state->identity.known()) {
        placed_.insert_or_assign(state->identity, PlacedFile{.state = *state, .staged = placement.staged});
    }
    observe("place");
    return {};
}

Status InstallTransaction::markComplete() {
    return record({{.kind = Kind::complete}});
}

Status InstallTransaction::commit() {
    // Without this record on the disk a later settle takes the release for unproven and rolls it back.
    if (auto recorded = record({{.kind = Kind::healthy}}); !recorded) {
        return recorded;
    }
    committed_ = true;
    finish();
    return {};
}

Status InstallTransaction::dropBackup() {
    if (!committed_) {
        return fail("安装事务未提交");
    }
    if (auto dropped = backup::drop(installDir_, records_, probe_.after); !dropped) {
        return fail("删除备份目录失败", dropped.error());
    }
    return {};
}

Status InstallTransaction::rollback() {
    // Undoing without the record could leave a journal that ends complete over a half-restored folder;
    // the next run then settles from the journal as it stands.
    auto recorded = record({{.kind = Kind::rollingBack}});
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
