/*
 * Turns archive entry names into relative Windows paths and lists the files to write. A name is
 * decoded, cleaned as a whole path, checked for leaving the folder, and only then sanitized
 * component by component and compared with the reserved names. That last comparison needs the
 * sanitized parts, because trimming quotes or blanks can turn another spelling into a reserved
 * name. The journal uses plannedPath too, so a change in its rules also changes which recorded
 * paths are accepted.
 */
#include "updater/extract/planning.h"

#include <algorithm>
#include <ranges>

#include "common/strings.h"
#include "common/utf8.h"
#include "platform/codepage.h"
#include "updater/extract/install_lock.h"
#include "updater/extract/install_transaction.h"
#include "updater/extract/path_component.h"

namespace qorvel::updater {
namespace {

std::vector<std::string_view> splitAtBackslash(std::string_view path) {
    std::vector<std::string_view> parts;
    for (auto part : std::views::split(path, '\\')) {
        parts.emplace_back(part.begin(), part.end());
    }
    return parts;
}

std::string joinWithBackslash(const std::vector<std::string>& parts) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            joined += '\\';
        }
        joined.append(parts[i]);
    }
    return joined;
}

bool hasDriveLetter(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

struct CleanPath {
    std::string text;
    bool absolute = false;
};

// Cleans a name as a Windows path: forward slashes become backslashes, separators merge, "." elements go
// and ".." removes the element before it. Drive-letter-and-root and UNC paths are marked absolute.
CleanPath cleanWindowsPath(std::string_view name) {
    std::string path(name);
    std::ranges::replace(path, '/', '\\');
    // The text stays uncleaned here, which is enough because plannedPath refuses an absolute path
    // before using its text.
    if (path.starts_with("\\\\")) {
        return {.text = path, .absolute = true};
    }
    const std::string volume = hasDriveLetter(path) ? path.substr(0, 2) : std::string();
    const std::string_view rest = std::string_view(path).substr(volume.size());
    const bool rooted = rest.starts_with('\\');
    std::vector<std::string_view> kept;
    for (const std::string_view element : splitAtBackslash(rest)) {
        if (element.empty() || element == ".") {
            continue;
        }
        // "a\..\..\b" drops "a", then has nothing left to remove and keeps "..", giving "..\b",
        // which plannedPath refuses. Under a root the surplus ".." is dropped instead.
        if (element == ".." && !kept.empty() && kept.back() != "..") {
            kept.pop_back();
        } else if (element != ".." || !rooted) {
            kept.push_back(element);
        }
    }
    std::string cleaned = volume;
    if (rooted) {
        cleaned += '\\';
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) {
            cleaned += '\\';
        }
        cleaned.append(kept[i]);
    }
    if (cleaned.size() == volume.size()) {
        cleaned += '.';
    }
    return {.text = std::move(cleaned), .absolute = !volume.empty() && rooted};
}

// The updater itself, and the files of the install transaction and its lock.
bool mustNotBeWritten(const std::vector<std::string>& parts) {
    const std::string_view top = asWindowsSees(parts.front());
    return equalsIgnoreAsciiCase(asWindowsSees(parts.back()), updaterExecutable) ||
           equalsIgnoreAsciiCase(top, backupFolderName) || equalsIgnoreAsciiCase(top, installLockName);
}

}  // namespace

std::string_view asWindowsSees(std::string_view component) {
    while (component.ends_with('.') || component.ends_with(' ')) {
        component.remove_suffix(1);
    }
    return component;
}

std::string decodeEntryName(const zip::ZipEntry& entry) {
    if (entry.utf8Name()) {
        return sanitizeUtf8(entry.name);
    }
    auto decoded = platform::GBKToUTF8(entry.name);
    return decoded ? *decoded : entry.name;
}

std::optional<std::string> plannedPath(std::string_view decodedName) {
    const CleanPath cleaned = cleanWindowsPath(decodedName);
    if (cleaned.absolute || cleaned.text.starts_with("..\\") || cleaned.text == "..") {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    // Paths with a root or a drive but not both get this far and become relative here: "C:foo"
    // turns into "C_foo", and "\foo" into "_\foo" because its empty first part becomes "_".
    for (const std::string_view part : splitAtBackslash(cleaned.text)) {
        parts.push_back(sanitizePathComponent(part));
    }
    std::string sanitized = joinWithBackslash(parts);
    if (sanitized.empty() || sanitized == "." || mustNotBeWritten(parts)) {
        return std::nullopt;
    }
    return sanitized;
}

std::vector<fileExtractionInfo> planExtraction(const std::vector<zip::ZipEntry>& entries) {
    std::vector<fileExtractionInfo> files;
    for (const auto& entry : entries) {
        if (entry.isDirectory()) {
            continue;
        }
        if (auto path = plannedPath(decodeEntryName(entry))) {
            // Keeps a pointer into the caller's vector, so the entries must outlive the plan and
            // stay where they are. Two entries with the same planned path are both listed.
            files.push_back({&entry, std::move(*path), entry.name});
        }
    }
    return files;
}

}  // namespace qorvel::updater
