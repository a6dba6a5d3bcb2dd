#include "platform/win32/program_search.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/win32/environment.h"
#include "platform/win32/wide.h"

namespace qorvel::win32 {
namespace {

constexpr std::wstring_view defaultExtensions = L".COM;.EXE;.BAT;.CMD";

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

bool hasFolderPart(std::wstring_view name) {
    return name.find_first_of(L"\\/:") != std::wstring_view::npos;
}

bool hasExtension(std::wstring_view path) {
    const auto nameStart = path.find_last_of(L"\\/:");
    const auto fileName = nameStart == std::wstring_view::npos ? path : path.substr(nameStart + 1);
    return fileName.find(L'.') != std::wstring_view::npos;
}

bool isFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring joinPath(std::wstring_view folder, std::wstring_view name) {
    std::wstring path(folder);
    if (!isSeparator(path.back())) {
        path += L'\\';
    }
    return path.append(name);
}

std::optional<std::wstring> findWithExtensions(const std::wstring& base,
                                               const std::vector<std::wstring>& extensions) {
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

}  // namespace

Result<std::wstring> findProgram(std::wstring_view name, std::wstring_view searchPath,
                                 std::wstring_view extensions) {
    const auto extensionList = splitList(extensions.empty() ? defaultExtensions : extensions);
    if (hasFolderPart(name)) {
        if (!isAbsolute(name)) {
            return fail("程序路径必须是绝对路径: " + toUtf8(name));
        }
        if (auto found = findWithExtensions(std::wstring(name), extensionList)) {
            return *std::move(found);
        }
        return fail("找不到程序 " + toUtf8(name), ErrorCode::notFound);
    }
    if (!name.empty()) {
        for (const auto& folder : splitList(searchPath)) {
            if (!isAbsolute(folder)) {
                continue;
            }
            if (auto found = findWithExtensions(joinPath(folder, name), extensionList)) {
                return *std::move(found);
            }
        }
    }
    return fail("在 PATH 中找不到程序 " + toUtf8(name), ErrorCode::notFound);
}

Result<std::wstring> findProgram(std::wstring_view name) {
    return findProgram(name, win32::environmentVariable(L"PATH").value_or(L""),
                       win32::environmentVariable(L"PATHEXT").value_or(L""));
}

}  // namespace qorvel::win32
