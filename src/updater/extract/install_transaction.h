#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "platform/file_system.h"
#include "updater/extract/journal.h"
#include "updater/extract/settle.h"

namespace qorvel::updater {

// Where an update keeps the files it replaced until it is committed or rolled back: inside the install
// folder, so on the same volume, where moving a file is a rename (which Windows allows even for an
// executable that is still running). Never release content: the planning pass drops entries under it.
inline constexpr std::string_view backupFolderName = ".qorvel-update-backup";
inline constexpr std::string_view journalFileName = "journal";

// What tests watch and break: `after` hears of every step that changed the disk (a journal write, a
// folder made, a file moved, written or put back), `beforeRecord` may refuse a journal write.
struct TransactionProbe {
    StepObserver after{};
    std::function<Status(Journal::Kind)> beforeRecord{};
};

// One update of the install folder that can be undone. Before a file is replaced, the old one is moved
// into the backup folder; folders and files that were not there before are remembered, and so is the
// state of every file the update wrote. Rollback puts the folder back as it was, leaving alone what
// someone else put there since; commit removes the backup. Every step is first written to a journal in
// the backup folder and on the disk, so that an update that ended half-way, even by a power cut, is
// settled by the next updater run (settle.h). The previous release is given up only once the new one is
// complete and has been declared healthy.
class InstallTransaction {
public:
    // Starts a transaction on the install folder (created when missing), settling first what an earlier
    // update left.
    [[nodiscard]] static Result<std::unique_ptr<InstallTransaction>> begin(
        const std::filesystem::path& installDir, TransactionProbe probe = {});

    InstallTransaction(const InstallTransaction&) = delete;
    InstallTransaction& operator=(const InstallTransaction&) = delete;
    // Rolls back when neither commit nor rollback was called.
    ~InstallTransaction();

    [[nodiscard]] const std::filesystem::path& installDir() const { return installDir_; }

    // Creates the missing folders of a folder path relative to the install folder.
    [[nodiscard]] Status createFolders(const std::filesystem::path& relativeDir);

    // Makes way for new files at paths relative to the install folder: their missing folders are made,
    // an old file at a path is moved into the backup. One journal write on the disk covers them all. A
    // path that reaches a file this update wrote or claimed already (another spelling of it, as the system
    // resolves names) needs nothing. Fails, before anything of the failing path is changed, for a folder
    // in the way, a link or junction on the path, a name that reaches an existing file under another long
    // name (a short name), and the updater's or the transaction's own files.
    [[nodiscard]] Status claimFiles(std::span<const std::filesystem::path> relativeFiles);
    [[nodiscard]] Status claimFile(const std::filesystem::path& relativeFile) {
        return claimFiles(std::span(&relativeFile, 1));
    }

    // The claimed files are written and on the disk (the caller flushed them): their states are recorded,
    // and later claims that reach them leave them to be overwritten. The records reach the disk with the
    // next journal flush.
    [[nodiscard]] Status filesWritten(std::span<const std::filesystem::path> relativeFiles);
    [[nodiscard]] Status fileWritten(const std::filesystem::path& relativeFile) {
        return filesWritten(std::span(&relativeFile, 1));
    }

    // Every new file is written and on the disk: from here on an interrupted update keeps the new files
    // until its start watch decides.
    [[nodiscard]] Status markComplete();

    // The new release passed its start watch: records that on the disk, then removes the old files kept
    // in the backup; the new files stay.
    [[nodiscard]] Status commit();

    // Puts every old file back and removes the new files and folders the update made, going on past a
    // step that fails and reporting all that failed. Nothing is undone unless the journal says so on the
    // disk first.
    [[nodiscard]] Status rollback();

    // Tells the probe of a step taken outside the transaction (a file written and flushed).
    void observe(std::string_view step) const;

private:
    // Orders identities for lookup; unknown ones are never stored.
    struct IdentityOrder {
        bool operator()(const platform::FileIdentity& a, const platform::FileIdentity& b) const {
            return std::tie(a.volume, a.id) < std::tie(b.volume, b.id);
        }
    };
    using IdentitySet = std::set<platform::FileIdentity, IdentityOrder>;
    class ClaimPlan;

    [[nodiscard]] bool wroteVersion(const platform::FileState& state) const;

    InstallTransaction(std::filesystem::path installDir, Journal journal, TransactionProbe probe);

    Status record(const std::vector<Journal::Record>& entries, bool flush);
    Status carryOut(const ClaimPlan& plan);
    void finish();

    std::filesystem::path installDir_;
    std::optional<Journal> journal_;
    TransactionProbe probe_;
    std::vector<Journal::Record> records_;
    std::vector<platform::FileState> written_;
    IdentitySet reserved_;  // the updater, the backup folder, its journal and the lock
    std::set<std::filesystem::path> checkedFolders_;
    bool finished_ = false;
};

}  // namespace qorvel::updater
