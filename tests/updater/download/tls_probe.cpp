// The Windows half of tls_redirect_test.py: trusts the test's certificate for the current user while
// it runs downloadUpdate of the address, then prints the outcome ("ok <bytes>" or "error <text>") and
// the messages' count, and takes the certificate out of the store again.
//
//   tls_probe <certificate.der> <address> <folder>

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "updater/download/download.h"

namespace {

// The certificate in the current user's root store for as long as this object lives.
class TrustedCertificate {
public:
    explicit TrustedCertificate(const std::vector<char>& der) {
        store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (store_ != nullptr) {
            CertAddEncodedCertificateToStore(
                store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added_);
            // Wine writes a registry store back only on commit; the chain check opens a store of its own.
            CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        }
    }
    ~TrustedCertificate() {
        if (added_ != nullptr) {
            CertDeleteCertificateFromStore(added_);  // frees the context too
            CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        }
        if (store_ != nullptr) {
            CertCloseStore(store_, 0);
        }
    }
    TrustedCertificate(const TrustedCertificate&) = delete;
    TrustedCertificate& operator=(const TrustedCertificate&) = delete;

    [[nodiscard]] bool trusted() const { return added_ != nullptr; }

private:
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT added_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace qorvel::updater;
    if (argc != 4) {
        std::fputs("usage: tls_probe <certificate.der> <address> <folder>\n", stderr);
        return 2;
    }
    std::vector<char> der(std::filesystem::file_size(argv[1]));
    std::ifstream(argv[1], std::ios::binary).read(der.data(), static_cast<std::streamsize>(der.size()));
    const TrustedCertificate certificate(der);
    if (!certificate.trusted()) {
        std::fputs("the certificate could not be added to the root store\n", stderr);
        return 1;
    }

    UpdateChannel channel(updateChannelCapacity);
    std::size_t messages = 0;
    ChannelDrain<updateMessage> window(channel, [&messages](updateMessage&&) { ++messages; });
    const auto path = downloadUpdate({}, channel, argv[2], argv[3]);
    window.finish();
    if (path) {
        std::printf("ok %llu\n", static_cast<unsigned long long>(std::filesystem::file_size(*path)));
    } else {
        std::printf("error %s\n", path.error().text().c_str());
    }
    std::printf("messages %zu\n", messages);
    return 0;
}
