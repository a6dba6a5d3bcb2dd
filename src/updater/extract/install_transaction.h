#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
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
// folder made, a file moved, staged, placed or put back), `beforeRecord` may refuse a journal write.
struct TransactionProbe {
    StepObserver after{};
    std::function<Status(Journal::Kind)> beforeRecord{};
};

// A new file being written under its staging name in the backup folder.
struct StagedFile {
    std::size_t number;
    std::filesystem::path path;
    platform::OutputFile output;
};

// A staged file, written, on the disk and closed, and the path relative to the install folder it goes to.
struct Placement {
    std::filesystem::path relative;
    std::size_t staged;
};

// One update of the install folder that can be undone. A new file is written in the backup folder first;
// once it is on the disk, the journal names it with its identity, and only then is the old file at its
// path moved into the backup and the new one renamed into place. So every change to the install folder is
// a rename whose both ends the journal knows, and undoing is renaming back whatever still is the file the
// journal names, leaving alone what someone else put there since. The journal is on the disk before each
// step, so that an update that ended half-way, even by a power cut, is settled by the next updater run
// (settle.h). The previous release is given up only once the new one is complete and declared healthy.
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

    // A new, empty file under the next staging name, for the caller to write, flush and close.
    [[nodiscard]] Result<StagedFile> stageFile();

    // Puts staged files in their places: their missing folders are made, an old file at a path is moved
    // into the backup, and each staged file is renamed to its path. One journal append on the disk names
    // every step first. A path that reaches a file this update placed already (another spelling of it, as
    // the system resolves names) gets the newer file, the earlier one going back to its staging name.
    // Fails, before anything of the failing path is changed, for a folder in the way, a link or junction
    // on the path, a name that reaches an existing file under another long name (a short name), and the
    // updater's or the transaction's own files.
    [[nodiscard]] Status placeFiles(std::span<const Placement> placements);

    // Every new file is in its place: from here on an interrupted update keeps the new files until its
    // start watch decides.
    [[nodiscard]] Status markComplete();

    // The new release passed its start watch: records that on the disk. When the record can't be written
    // the transaction stays open, since the next run would take the release for unproven: roll it back.
    [[nodiscard]] Status commit();

    // After the commit, removes the old files kept in the backup; the new files stay. What fails here is
    // finished by the next updater run.
    [[nodiscard]] Status dropBackup();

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
    struct PlacedFile {
        platform::FileState state;
        std::size_t staged;
    };
    class PlacementPlan;

    InstallTransaction(std::filesystem::path installDir, Journal journal, TransactionProbe probe);

    // The staging number of a file this update placed, when the state is one it placed.
    [[nodiscard]] std::optional<std::size_t> placedAs(const platform::FileState& state) const;

    Status record(const std::vector<Journal::Record>& entries);
    Status carryOut(const std::vector<Journal::Record>& records);
    Status place(const Journal::Record& placement);
    void finish();

    std::filesystem::path installDir_;
    std::optional<Journal> journal_;
    TransactionProbe probe_;
    std::vector<Journal::Record> records_;
    std::map<platform::FileIdentity, PlacedFile, IdentityOrder> placed_;  // what is in place now
    IdentitySet reserved_;  // the updater, the backup folder, its journal and the lock
    std::set<std::filesystem::path> checkedFolders_;
    std::size_t nextStaged_ = 0;
    bool committed_ = false;
    bool finished_ = false;
};

}  // namespace qorvel::updater
