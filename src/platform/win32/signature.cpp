#include "platform/signature.h"

#include <windows.h>
// The trust headers need windows.h before them.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/win32/wide.h"

namespace qorvel::platform {
namespace {

// One WinVerifyTrust call whose provider state stays open until the signer has been read: the state is
// closed on every way out.
class TrustCheck {
public:
    explicit TrustCheck(const std::filesystem::path& file) : path_(file.wstring()) {
        fileInfo_.cbStruct = sizeof fileInfo_;
        fileInfo_.pcwszFilePath = path_.c_str();
        data_.cbStruct = sizeof data_;
        data_.dwUIChoice = WTD_UI_NONE;
        // Revocation as far as the caches know it; nothing is fetched, so an offline computer still gets
        // an answer (Authenticode's default policy accepts an unknown revocation status).
        data_.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
        data_.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
        data_.dwUnionChoice = WTD_CHOICE_FILE;
        data_.pFile = &fileInfo_;
        data_.dwStateAction = WTD_STATEACTION_VERIFY;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        status_ = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data_);
        // For "no signature" the provider says in the thread's last error whether the file is unsigned or
        // its signature could not be parsed.
        lastError_ = GetLastError();
    }
    ~TrustCheck() {
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data_);
    }
    TrustCheck(const TrustCheck&) = delete;
    TrustCheck& operator=(const TrustCheck&) = delete;

    [[nodiscard]] LONG status() const { return status_; }
    [[nodiscard]] DWORD lastError() const { return lastError_; }

    // The signer's own certificate, or null when the provider got no signer that far.
    [[nodiscard]] PCCERT_CONTEXT signerCertificate() const {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data_.hWVTStateData);
        if (provider == nullptr) {
            return nullptr;
        }
        CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
        if (signer == nullptr) {
            return nullptr;
        }
        CRYPT_PROVIDER_CERT* certificate = WTHelperGetProvCertFromChain(signer, 0);
        return certificate == nullptr ? nullptr : certificate->pCert;
    }

private:
    std::wstring path_;
    WINTRUST_FILE_INFO fileInfo_{};
    WINTRUST_DATA data_{};
    LONG status_ = 0;
    DWORD lastError_ = 0;
};

std::string subjectAttribute(PCCERT_CONTEXT certificate, const char* oid) {
    // CertGetNameStringW takes the OID through its untyped parameter.
    void* type = const_cast<char*>(oid);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    const DWORD length = CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, type, nullptr, 0);
    if (length <= 1) {
        return {};
    }
    std::wstring name(length, L'\0');
    CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, type, name.data(), length);
    name.resize(length - 1);
    return win32::toUtf8(name);
}

std::optional<Signer> signerOf(const TrustCheck& check) {
    PCCERT_CONTEXT certificate = check.signerCertificate();
    if (certificate == nullptr) {
        return std::nullopt;
    }
    return Signer{.organization = subjectAttribute(certificate, szOID_ORGANIZATION_NAME),
                  .commonName = subjectAttribute(certificate, szOID_COMMON_NAME)};
}

// Trust results are HRESULTs, best known by their hexadecimal code.
std::string trustFailure(LONG status) {
    std::array<char, 16> code{};
    std::snprintf(code.data(), code.size(), "0x%08lX", static_cast<unsigned long>(status));
    return "错误码 " + std::string(code.data());
}

bool unsignedFile(const TrustCheck& check) {
    switch (check.status()) {
        case TRUST_E_SUBJECT_FORM_UNKNOWN:
        case TRUST_E_PROVIDER_UNKNOWN:
            return true;
        case TRUST_E_NOSIGNATURE:
            return check.lastError() == static_cast<DWORD>(TRUST_E_NOSIGNATURE) ||
                   check.lastError() == static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN) ||
                   check.lastError() == static_cast<DWORD>(TRUST_E_PROVIDER_UNKNOWN);
        default:
            return false;
    }
}

}  // namespace

FileSignature fileSignature(const std::filesystem::path& file) {
    const TrustCheck check(file);
    if (unsignedFile(check)) {
        return {};
    }
    auto signer = signerOf(check);
    if (check.status() != ERROR_SUCCESS) {
        return {.state = FileSignature::State::invalid,
                .signer = std::move(signer),
                .reason = trustFailure(check.status())};
    }
    if (!signer) {
        return {
            .state = FileSignature::State::invalid, .signer = std::nullopt, .reason = "无法读取签名者证书"};
    }
    return {.state = FileSignature::State::valid, .signer = std::move(signer), .reason = {}};
}

}  // namespace qorvel::platform
