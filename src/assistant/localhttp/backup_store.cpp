/*
 * Keeps backups as files below a data directory and guards them with one lock per folder, keyed by
 * the folder's lowered path. A write fills a temporary file and then puts it in the backup's
 * place, so a reader doesn't meet half-written content and a failed write leaves the old backup
 * standing. Listing and reading share the lock, while writing holds it alone. readAtOnce is the
 * variant that gives up instead of waiting.
 */
#include "assistant/localhttp/backup_store.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "assistant/localhttp/file_io.h"
#include "common/path_text.h"
#include "platform/file_system.h"

namespace qorvel::localhttp {
namespace {

// Backups are named "<id>.json", so no backup ends like a temporary file.
constexpr std::string_view temporarySuffix = ".tmp";

// `file` must have at least one component, as stepping back from the end of an empty path is
// undefined. {"doc", "7", "7.json"} gives {"doc", "7"}.
RelativePath folderOf(const RelativePath& file) {
    return {file.begin(), file.end() - 1};
}

// Removes the temporary file of a write that didn't get to replace the backup.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!committed_) {
            // The overload with an error code keeps a failed removal from throwing out of the
            // destructor.
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    void commit() { committed_ = true; }

private:
    std::filesystem::path path_;
    bool committed_ = false;
};

}  // namespace

// The components must be plain names, as joinInside gives them: appending a rooted one would
// replace the data directory.
std::filesystem::path BackupStore::pathOf(const RelativePath& path) const {
    std::filesystem::path full = dataDir_;
    for (const std::string& component : path) {
        full /= pathFromUtf8(component);
    }
    return full;
}

Status BackupStore::makeFolder(const RelativePath& folder) const {
    std::error_code error;
    // A folder that already exists is no error here.
    std::filesystem::create_directories(pathOf(folder), error);
    if (error) {
        return fail("创建目录失败", Error(error.message()));
    }
    return {};
}

Status BackupStore::replace(const RelativePath& file, std::string_view bytes) {
    const std::filesystem::path target = pathOf(file);
    // Taken before the temporary file is declared, so it is released after that file's clean-up,
    // and no other write can be using the same temporary name meanwhile.
    const auto guard = locks_.exclusive(pathKey(folderOf(file)));
    // One fixed name per backup: writes of a backup take turns, and the next write clears what a
    // crash may have left.
    TemporaryFile temporary(std::filesystem::path(target) += temporarySuffix);
    if (auto written = writeWholeFile(temporary.path(), bytes); !written) {
        return written;
    }
    if (auto replaced = replaceFile_(temporary.path(), target); !replaced) {
        return replaced;
    }
    temporary.commit();
    return {};
}

Result<std::vector<std::string>> BackupStore::list(const RelativePath& folder) {
    const auto guard = locks_.shared(pathKey(folder));
    std::error_code error;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(pathOf(folder), error), end; !error && it != end;
         it.increment(error)) {
        std::string name = utf8Text(it->path().filename());
        // The status is that of the entry itself, so a symbolic link to a folder is listed like a
        // file. An error here ends the loop and fails the whole listing rather than giving a
        // partial one.
        if (!std::filesystem::is_directory(it->symlink_status(error)) && !error &&
            !name.ends_with(temporarySuffix)) {
            names.push_back(std::move(name));
        }
    }
    if (error) {
        return fail("读取目录失败", Error(error.message()));
    }
    // Directory order is unspecified, so the names are sorted as text: "10.json" comes before
    // "9.json".
    std::ranges::sort(names);
    return names;
}

Result<std::string> BackupStore::read(const RelativePath& file) {
    const auto guard = locks_.shared(pathKey(folderOf(file)));
    return readWholeFile(pathOf(file));
}

std::optional<Result<std::string>> BackupStore::readAtOnce(const RelativePath& file, std::uintmax_t limit) {
    const auto guard = locks_.sharedIfFree(pathKey(folderOf(file)));
    if (!guard) {
        return std::nullopt;
    }
    auto bytes = platform::readFileUpTo(pathOf(file), limit);
    // The two layers differ: an error is a final answer for the caller, while an empty outer
    // optional means the read has to be done the waiting way.
    if (!bytes) {
        return Result<std::string>(std::unexpected(bytes.error()));
    }
    std::optional<std::string>& whole = *bytes;
    if (!whole) {
        return std::nullopt;
    }
    return std::move(*whole);
}

}  // namespace qorvel::localhttp
