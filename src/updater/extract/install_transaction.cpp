#include "updater/extract/install_transaction.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <ranges>
#include <system_error>
#include <vector>

#include "common/strings.h"
#include "updater/extract/file_removal.h"

namespace qorvel::updater {
namespace fs = std::filesystem;
namespace {

// Kinds of journal records, each written before its step is taken.
constexpr char createdFolder = 'D';
constexpr char newFile = 'N';
constexpr char movedFile = 'M';
constexpr char complete = 'C';
constexpr char rollingBack = 'R';

constexpr std::string_view journalName = "journal";
constexpr fs::perms folderPermissions = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec;

// File names on Windows ignore letter case, so "App.exe" and "app.exe" are one file there.
#ifdef _WIN32
constexpr bool namesIgnoreCase = true;
#else
constexpr bool namesIgnoreCase = false;
#endif

Error fromErrorCode(const std::error_code& error) {
    return Error(error.message());
}

fs::path fromJournal(const std::string& path) {
    return {std::u8string(path.begin(), path.end())};
}

std::string forJournal(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return {text.begin(), text.end()};
}

std::vector<InstallTransaction::Record> readJournal(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<InstallTransaction::Record> records;
    char kind = 0;
    std::size_t length = 0;
    // A record cut short by the end of the process is the last one and is left out.
    while (file.get(kind) && file >> length && file.get() == ' ') {
        std::string text(length, '\0');
        if (!file.read(text.data(), static_cast<std::streamsize>(length)) || file.get() != '\n') {
            break;
        }
        records.push_back({kind, std::move(text)});
    }
    return records;
}

// Was the update of these records complete, and not being rolled back, when it stopped?
bool endedComplete(const std::vector<InstallTransaction::Record>& records) {
    const auto last = std::ranges::find_if(records | std::views::reverse, [](const auto& record) {
        return record.kind == complete || record.kind == rollingBack;
    });
    return last != records.rend() && last->kind == complete;
}

Status restoreMovedFile(const fs::path& installDir, const fs::path& backupDir, const fs::path& relative) {
    const fs::path saved = backupDir / relative;
    if (!existsAt(saved)) {
        return {};  // never moved, or already put back
    }
    const fs::path target = installDir / relative;
    if (auto removed = removeAnything(target); !removed) {
        return removed;
    }
    std::error_code error;
    fs::rename(saved, target, error);
    return error ? std::unexpected(fromErrorCode(error)) : Status{};
}

// Undoes the records from the last to the first, then drops the backup. Running it again after a
// failure is harmless: what was undone already is skipped.
Status undo(const fs::path& installDir, const fs::path& backupDir,
            const std::vector<InstallTransaction::Record>& records) {
    for (const auto& record : records | std::views::reverse) {
        const fs::path relative = fromJournal(record.path);
        Status step;
        if (record.kind == newFile) {
            step = removeAnything(installDir / relative);
        } else if (record.kind == movedFile) {
            step = restoreMovedFile(installDir, backupDir, relative);
        } else if (record.kind == createdFolder) {
            std::error_code notEmpty;  // a folder that holds something not ours stays
            fs::remove(installDir / relative, notEmpty);
        }
        if (!step) {
            return fail("恢复 '" + record.path + "' 失败", step.error());
        }
    }
    return removeTree(backupDir);
}

// The journal goes last, so that a backup without a journal never holds anything to restore.
Status dropBackup(const fs::path& backupDir) {
    std::error_code error;
    std::vector<fs::path> children;
    for (fs::directory_iterator it(backupDir, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename() != journalName) {
            children.push_back(it->path());
        }
    }
    for (const auto& child : children) {
        if (auto removed = removeAnything(child); !removed) {
            return removed;
        }
    }
    return removeTree(backupDir);
}

std::string touchKey(const fs::path& relative) {
    const std::string key = forJournal(relative.lexically_normal());
    return namesIgnoreCase ? asciiLower(key) : key;
}

Status settleInterruptedUpdate(const fs::path& installDir, const fs::path& backupDir) {
    if (!existsAt(backupDir)) {
        return {};
    }
    const auto records = readJournal(backupDir / journalName);
    auto settled = endedComplete(records) ? dropBackup(backupDir) : undo(installDir, backupDir, records);
    if (!settled) {
        return fail("处理上次未完成的更新失败", settled.error());
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<InstallTransaction>> InstallTransaction::begin(const fs::path& installDir) {
    const fs::path backupDir = installDir / backupFolderName;
    if (auto settled = settleInterruptedUpdate(installDir, backupDir); !settled) {
        return std::unexpected(settled.error());
    }
    std::error_code error;
    fs::create_directories(backupDir, error);
    if (error) {
        return fail("创建目录失败 '" + forJournal(backupDir) + "'", fromErrorCode(error));
    }
    std::ofstream journal(backupDir / journalName, std::ios::binary | std::ios::trunc);
    if (!journal) {
        return fail("创建更新日志失败 '" + forJournal(backupDir / journalName) + "'");
    }
    return std::unique_ptr<InstallTransaction>(new InstallTransaction(installDir, std::move(journal)));
}

InstallTransaction::InstallTransaction(fs::path installDir, std::ofstream journal)
    : installDir_(std::move(installDir)),
      backupDir_(installDir_ / backupFolderName),
      journal_(std::move(journal)) {}

InstallTransaction::~InstallTransaction() {
    if (finished_) {
        return;
    }
    try {
        // A rollback that fails leaves its journal behind, and the next update finishes it.
        [[maybe_unused]] const Status undone = rollback();
    } catch (const std::exception&) {  // out of memory: nothing better to do in a destructor
    }
}

Status InstallTransaction::record(char kind, const fs::path& relative) {
    if (finished_) {
        return fail("安装事务已结束");
    }
    const std::string path = forJournal(relative);
    journal_ << kind << path.size() << ' ' << path << '\n' << std::flush;
    if (!journal_) {
        return fail("写入更新日志失败");
    }
    records_.push_back({kind, path});
    return {};
}

Status InstallTransaction::createFolders(const fs::path& relativeDir) {
    fs::path relative;
    for (const auto& part : relativeDir) {
        relative /= part;
        const fs::path folder = installDir_ / relative;
        if (existsAt(folder)) {
            std::error_code ignored;
            if (!fs::is_directory(folder, ignored)) {
                return fail("已存在同名文件");
            }
            continue;
        }
        if (auto recorded = record(createdFolder, relative); !recorded) {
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
    if (!touched_.insert(touchKey(relativeFile)).second) {
        return {};  // written by this update already: no old file to keep
    }
    const fs::path target = installDir_ / relativeFile;
    if (!existsAt(target)) {
        return record(newFile, relativeFile);
    }
    if (auto recorded = record(movedFile, relativeFile); !recorded) {
        return recorded;
    }
    const fs::path saved = backupDir_ / relativeFile;
    std::error_code error;
    fs::create_directories(saved.parent_path(), error);
    if (!error) {
        fs::rename(target, saved, error);
    }
    if (error) {
        return fail("移动旧文件到备份目录失败", fromErrorCode(error));
    }
    return {};
}

void InstallTransaction::markComplete() {
    [[maybe_unused]] const Status recorded = record(complete, {});
}

Status InstallTransaction::commit() {
    if (finished_) {
        return fail("安装事务已结束");
    }
    finished_ = true;
    journal_.close();
    if (auto dropped = dropBackup(backupDir_); !dropped) {
        return fail("删除备份目录失败", dropped.error());
    }
    return {};
}

Status InstallTransaction::rollback() {
    if (auto recorded = record(rollingBack, {}); !recorded && finished_) {
        return recorded;
    }
    finished_ = true;
    journal_.close();
    if (auto undone = undo(installDir_, backupDir_, records_); !undone) {
        return fail("恢复旧文件失败", undone.error());
    }
    return {};
}

}  // namespace qorvel::updater
