/*
 * Turns a program name into the full path of an existing file. A name with a folder part is
 * checked where it points, against a list of extensions; a bare name is first joined to a system
 * folder. Both ways end in findWithExtensions, which takes the first candidate that exists as a
 * file. The one-argument findProgram gathers the system folder and PATHEXT, then hands over to the
 * three-argument one.
 */
#include "platform/win32/program_search.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/win32/environment.h"
#include "platform/win32/error.h"
#include "platform/win32/wide.h"

namespace qorvel::win32 {
namespace {

constexpr std::wstring_view defaultExtensions = L".COM;.EXE;.BAT;.CMD";
constexpr std::wstring_view powerShellFolder = L"WindowsPowerShell\\v1.0";

// Cuts blanks, tabs and double quotes from both ends only. An entry made of nothing else comes
// back empty, and splitList drops it.
std::wstring_view trimEntry(std::wstring_view entry) {
    const auto begin = entry.find_first_not_of(L" \t\"");
    if (begin == std::wstring_view::npos) {
        return {};
    }
    const auto end = entry.find_last_not_of(L" \t\"");
    return entry.substr(begin, end - begin + 1);
}

std::vector<std::wstring> splitList(std::wstring_view list) {
    std::vector<std::wstring> entries;
    while (!list.empty()) {
        // Without a further semicolon find gives npos, so the minimum takes the rest of the list
        // as the last entry. The clamp on remove_prefix covers the same case, where end + 1 would
        // pass the end.
        const auto end = std::min(list.find(L';'), list.size());
        if (const auto entry = trimEntry(list.substr(0, end)); !entry.empty()) {
            entries.emplace_back(entry);
        }
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return entries;
}

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// "C:\..." or a UNC path; "\dir" and "C:dir" depend on the current drive or directory.
bool isAbsolute(std::wstring_view path) {
    const bool driveRoot = path.size() >= 3 && path[1] == L':' && isSeparator(path[2]);
    const bool unc = path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
    return driveRoot || unc;
}

// The colon counts too, so "C:tool" is refused as a path that is not absolute instead of being
// joined to the system folder.
bool hasFolderPart(std::wstring_view name) {
    return name.find_first_of(L"\\/:") != std::wstring_view::npos;
}

// Looks behind the last separator only: "C:\v1.0\tool" has no extension, although a folder in it
// has a dot.
bool hasExtension(std::wstring_view path) {
    const auto nameStart = path.find_last_of(L"\\/:");
    const auto fileName = nameStart == std::wstring_view::npos ? path : path.substr(nameStart + 1);
    return fileName.find(L'.') != std::wstring_view::npos;
}

bool isFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The folder must not be empty, since back() reads its last character; findProgram makes sure of
// that with isAbsolute.
std::wstring joinPath(std::wstring_view folder, std::wstring_view name) {
    std::wstring path(folder);
    if (!isSeparator(path.back())) {
        path += L'\\';
    }
    return path.append(name);
}

std::optional<std::wstring> findWithExtensions(const std::wstring& base,
                                               const std::vector<std::wstring>& extensions) {
    // A dot does not settle the matter: when "app.v2" is no file, the loop still tries
    // "app.v2.COM" and so on. A file named just "app" is never taken as it is.
    if (hasExtension(base) && isFile(base)) {
        return base;
    }
    for (const auto& extension : extensions) {
        if (std::wstring candidate = base + extension; isFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Ordinal and without regard to case, so the user's locale has no effect. The lengths are passed
// because views need not end in a null.
bool sameName(std::wstring_view left, std::wstring_view right) {
    return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

// Windows PowerShell is the one system tool outside the system folder itself.
std::wstring toolFolder(std::wstring_view systemFolder, std::wstring_view name) {
    const auto stem = name.substr(0, name.find(L'.'));
    if (sameName(stem, L"powershell")) {
        return joinPath(systemFolder, powerShellFolder);
    }
    return std::wstring(systemFolder);
}

}  // namespace

Result<std::wstring> findProgram(std::wstring_view name, std::wstring_view systemFolder,
                                 std::wstring_view extensions) {
    if (hasFolderPart(name)) {
        if (!isAbsolute(name)) {
            return fail("程序路径必须是绝对路径: " + toUtf8(name));
        }
        const auto extensionList = splitList(extensions.empty() ? defaultExtensions : extensions);
        if (auto found = findWithExtensions(std::wstring(name), extensionList)) {
            return *std::move(found);
        }
        return fail("找不到程序 " + toUtf8(name), ErrorCode::notFound);
    }
    if (!name.empty() && isAbsolute(systemFolder)) {
        const std::wstring base = joinPath(toolFolder(systemFolder, name), name);
        if (auto found = findWithExtensions(base, {L".exe"})) {
            return *std::move(found);
        }
    }
    return fail("在系统目录中找不到程序 " + toUtf8(name), ErrorCode::notFound);
}

Result<std::wstring> systemFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    const UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    // On success the length leaves out the terminating null; for a buffer too short it is the size
    // needed, so a length that reaches the buffer's size means no path was written.
    if (length == 0 || length >= folder.size()) {
        return std::unexpected(lastError("获取系统目录失败"));
    }
    folder.resize(length);
    return folder;
}

Result<std::wstring> findProgram(std::wstring_view name) {
    auto folder = systemFolder();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return findProgram(name, *folder, win32::environmentVariable(L"PATHEXT").value_or(L""));
}

}  // namespace qorvel::win32
