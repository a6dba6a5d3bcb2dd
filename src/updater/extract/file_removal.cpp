/*
 * Deletes files and folders, handing filesystem errors back as a Status instead of throwing. Every
 * type check uses symlink_status, so a link is judged as itself, not by its target.
 */
#include "updater/extract/file_removal.h"

#include <system_error>

#include "platform/file_system.h"

namespace qorvel::updater {
namespace fs = std::filesystem;

namespace {

Status fromErrorCode(const std::error_code& error) {
    return error ? fail(error.message()) : Status{};
}

}  // namespace

Status removeFile(const fs::path& path) {
    return platform::deleteFile(path);
}

Status removeTree(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (!error) {
        return {};
    }
    // Iterated by hand: the range form throws on an error, this one goes on.
    std::error_code ignored;
    // Kept apart from `ignored`: a refused permission change must not end the walk, while a failed
    // step does.
    std::error_code walking;
    for (fs::recursive_directory_iterator it(path, walking), end; !walking && it != end;
         it.increment(walking)) {
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    }
    // The first failure is dropped; only this second pass, with the entries made writable, decides
    // the result.
    error.clear();
    fs::remove_all(path, error);
    return fromErrorCode(error);
}

Status removeAnything(const fs::path& path) {
    std::error_code ignored;
    const auto status = fs::symlink_status(path, ignored);
    if (!fs::exists(status)) {
        return {};
    }
    // A link to a folder is no directory here, so it goes to removeFile, not removeTree.
    return fs::is_directory(status) ? removeTree(path) : removeFile(path);
}

bool isFolder(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(fs::symlink_status(path, ignored));
}

bool existsAt(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

}  // namespace qorvel::updater
