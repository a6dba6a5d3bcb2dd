/*
 * Writes a URL protocol under HKEY_CLASSES_ROOT when the registration object is built, deletes the
 * protocol's whole key tree when it is destroyed, and builds the quoted open command for it.
 */
#include "wps/windows/protocol_registration.h"

#include "support/build_output.h"

namespace qorvel::wps::testing {
namespace {

constexpr const wchar_t* protocolKey = L"ksowpscloudsvr";

// Without a name the value written is the key's default one.
bool setDefault(const std::wstring& path, const std::wstring& value, const wchar_t* name = nullptr) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // REG_SZ data is sized in bytes including the terminating null: 3 characters take (3 + 1) * 2
    // = 8 bytes.
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    const bool set = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                    bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}

}  // namespace

ProtocolRegistration::ProtocolRegistration(const std::wstring& command) {
    const std::wstring root = protocolKey;
    // The chain stops at the first failed write and leaves ok_ false; the destructor deletes the
    // tree either way.
    ok_ = setDefault(root, L"URL:ksowpscloudsvr") && setDefault(root, L"", L"URL Protocol") &&
          setDefault(root + L"\\shell\\open\\command", command);
}

ProtocolRegistration::~ProtocolRegistration() {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, protocolKey);
}

std::wstring standInCommand(const std::wstring& folder, const std::wstring& relayProgram) {
    return L"\"" + qorvel::testing::buildOutput(QORVEL_STAND_IN_HANDLER_EXE).wstring() + L"\" \"" + folder +
           L"\" \"" + relayProgram + L"\" \"%1\"";
}

}  // namespace qorvel::wps::testing
