// The system's verdict on real Authenticode signatures, made at build time with throwaway certificates.
// Wine does not require the signer's chain to end at a trusted root: it accepts these self-signed
// certificates, which Windows would refuse (CERT_E_UNTRUSTEDROOT) unless their root were installed. What
// these tests prove is that the signature is checked against the file and that the signer's names are
// read; the publisher comparison is the updater's.
#include "platform/signature.h"

#include <gtest/gtest.h>

#include <string>

#include "support/build_output.h"

namespace qorvel::platform {
namespace {

using State = FileSignature::State;

std::filesystem::path signedProgram(const std::string& name) {
    return qorvel::testing::buildOutput(std::string(QORVEL_SIGNED_PROGRAMS) + "/" + name);
}

TEST(FileSignature, ValidSignaturesNameTheirSigner) {
    const Signer publisher{.organization = "Qorvel", .commonName = "Qorvel test signer"};
    struct Case {
        const char* file;
        Signer signer;
    };
    for (const auto& [file, signer] :
         {Case{"first.exe", publisher}, Case{"renewed.exe", publisher},  // the same names on another key
          Case{"other.exe", {"Other Publisher", "Someone else"}}}) {
        SCOPED_TRACE(file);
        const auto signature = fileSignature(signedProgram(file));
        EXPECT_EQ(signature.state, State::valid) << signature.reason;
        EXPECT_EQ(signature.signer, signer);
    }
}

TEST(FileSignature, AFileChangedAfterSigningIsInvalid) {
    const auto signature = fileSignature(signedProgram("changed.exe"));
    EXPECT_EQ(signature.state, State::invalid);
    EXPECT_EQ(signature.reason, "错误码 0x80096010");  // TRUST_E_BAD_DIGEST
}

TEST(FileSignature, UnsignedAndMissingFiles) {
    EXPECT_EQ(fileSignature(signedProgram("unsigned.exe")).state, State::notSigned);
    const auto missing = fileSignature(signedProgram("missing.exe"));
    EXPECT_NE(missing.state, State::valid);
}

}  // namespace
}  // namespace qorvel::platform
