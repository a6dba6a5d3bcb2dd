/*
 * Opens, reads, writes and deletes Windows registry keys and values, converting UTF-8 names and
 * texts to the wide strings that the system calls take, and back. Helpers in the unnamed namespace
 * make the calls on raw handles and turn a failed status into an error; Key then wraps an opened
 * handle and owns it. A handle has one owner: moving from a Key or closing it leaves null behind,
 * so the destructor closes nothing twice. The rights given at opening decide which later calls on
 * the key succeed.
 */
#include "platform/registry/registry.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/win32/error.h"
#include "platform/win32/wide.h"

namespace qorvel::registry {
namespace {

HKEY rootKey(Root root) {
    return root == Root::currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Translates flag by flag, as the Access bits are not the system's own: setValue | createSubKey (2
// | 4) becomes KEY_SET_VALUE | KEY_CREATE_SUB_KEY. A new Access flag needs its own branch here, or
// it is dropped without an error.
REGSAM samFor(Access access) {
    const auto bits = static_cast<std::uint32_t>(access);
    REGSAM sam = 0;
    if ((bits & static_cast<std::uint32_t>(Access::queryValue)) != 0) {
        sam |= KEY_QUERY_VALUE;
    }
    if ((bits & static_cast<std::uint32_t>(Access::setValue)) != 0) {
        sam |= KEY_SET_VALUE;
    }
    if ((bits & static_cast<std::uint32_t>(Access::createSubKey)) != 0) {
        sam |= KEY_CREATE_SUB_KEY;
    }
    return sam;
}

// Serves roots and subkeys alike: `parent` is a predefined root or the handle of an open Key.
// RegCreateKeyExW opens a key that exists already, and the null last argument means that callers
// do not learn which of the two happened.
Result<HKEY> createKey(HKEY parent, std::string_view path, Access access) {
    HKEY handle = nullptr;
    const LSTATUS status =
        RegCreateKeyExW(parent, win32::toWide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        samFor(access), nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) {
        return std::unexpected(win32::windowsError("打开注册表项失败", static_cast<DWORD>(status)));
    }
    return handle;
}

Result<HKEY> openKey(HKEY parent, std::string_view path, Access access) {
    HKEY handle = nullptr;
    const LSTATUS status = RegOpenKeyExW(parent, win32::toWide(path).c_str(), 0, samFor(access), &handle);
    if (status != ERROR_SUCCESS) {
        return std::unexpected(win32::windowsError("打开注册表项失败", static_cast<DWORD>(status)));
    }
    return handle;
}

// `size` counts bytes, not characters, and for a text it includes the terminating null.
Status setValue(HKEY key, std::string_view name, DWORD type, const void* data, DWORD size) {
    const LSTATUS status =
        RegSetValueExW(key, win32::toWide(name).c_str(), 0, type, static_cast<const BYTE*>(data), size);
    if (status != ERROR_SUCCESS) {
        return std::unexpected(win32::windowsError("写入注册表值失败", static_cast<DWORD>(status)));
    }
    return {};
}

// A string value's bytes as text: without the terminating null characters, an odd last byte dropped.
std::string textOf(const std::vector<BYTE>& bytes) {
    // The bytes are copied into a wide string rather than read through a cast pointer, which keeps
    // alignment right. The registry does not promise a terminator, so the loop below takes off
    // none, one or several.
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return win32::toUtf8(text);
}

}  // namespace

Result<Key> Key::create(Root root, std::string_view path, Access access) {
    auto handle = createKey(rootKey(root), path, access);
    if (!handle) {
        return std::unexpected(handle.error());
    }
    return Key(*handle);
}

Result<Key> Key::open(Root root, std::string_view path, Access access) {
    auto handle = openKey(rootKey(root), path, access);
    if (!handle) {
        return std::unexpected(handle.error());
    }
    return Key(*handle);
}

Result<Key> Key::createSubkey(std::string_view path, Access access) const {
    auto handle = createKey(handle_, path, access);
    if (!handle) {
        return std::unexpected(handle.error());
    }
    return Key(*handle);
}

Status Key::close() {
    // The handle is given up before the result is known, so after a failed close the destructor
    // does not try again.
    const LSTATUS status = RegCloseKey(std::exchange(handle_, nullptr));
    if (status != ERROR_SUCCESS) {
        return std::unexpected(win32::windowsError("关闭注册表项失败", static_cast<DWORD>(status)));
    }
    return {};
}

Key::Key(Key&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Key& Key::operator=(Key&& other) noexcept {
    // Without this test a move onto itself would close the handle and then keep the closed one.
    if (this != &other) {
        if (handle_ != nullptr) {
            RegCloseKey(handle_);
        }
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Key::~Key() {
    if (handle_ != nullptr) {
        RegCloseKey(handle_);
    }
}

// Asks in rounds: the first, without a buffer, only learns the size, and the next fetches the
// data. The buffer gets at least two bytes even for an empty value, since an empty buffer would
// ask for the size again without end.
Result<std::string> Key::readString(std::string_view name) const {
    const std::wstring wideName = win32::toWide(name);
    std::vector<BYTE> bytes;
    DWORD type = REG_NONE;
    for (;;) {
        DWORD size = static_cast<DWORD>(bytes.size());
        const LSTATUS status = RegQueryValueExW(handle_, wideName.c_str(), nullptr, &type,
                                                bytes.empty() ? nullptr : bytes.data(), &size);
        // Success without a buffer told only the size, so it does not end the loop. The final size
        // may be smaller than the buffer, hence the trim.
        if (status == ERROR_SUCCESS && !bytes.empty()) {
            bytes.resize(size);
            break;
        }
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
            return std::unexpected(win32::windowsError("读取注册表值失败", static_cast<DWORD>(status)));
        }
        // First the size, then the data; a value that grew in between is asked for again.
        bytes.resize(std::max<DWORD>(size, sizeof(wchar_t)));
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return fail("注册表值不是字符串类型");
    }
    return textOf(bytes);
}

Status Key::writeString(std::string_view name, std::string_view text) const {
    const std::wstring wideText = win32::toWide(text);
    // The terminator is stored too, as REG_SZ expects: "ab" is written as (2 + 1) * 2 = 6 bytes.
    return setValue(handle_, name, REG_SZ, wideText.c_str(),
                    static_cast<DWORD>((wideText.size() + 1) * sizeof(wchar_t)));
}

Status Key::writeDword(std::string_view name, std::uint32_t value) const {
    const DWORD dword = value;
    return setValue(handle_, name, REG_DWORD, &dword, sizeof(dword));
}

Status Key::deleteValue(std::string_view name) const {
    const LSTATUS status = RegDeleteValueW(handle_, win32::toWide(name).c_str());
    if (status != ERROR_SUCCESS) {
        return std::unexpected(win32::windowsError("删除注册表值失败", static_cast<DWORD>(status)));
    }
    return {};
}

Status Key::deleteSubkey(std::string_view name) const {
    const LSTATUS status = RegDeleteKeyW(handle_, win32::toWide(name).c_str());
    if (status != ERROR_SUCCESS) {
        return std::unexpected(win32::windowsError("删除注册表项失败", static_cast<DWORD>(status)));
    }
    return {};
}

}  // namespace qorvel::registry
