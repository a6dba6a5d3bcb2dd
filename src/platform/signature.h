#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qorvel::platform {

// Who signed a program, as the signer certificate's subject names it. A renewed certificate keeps the
// names and changes the key, so the names are what stays the publisher's.
struct Signer {
    std::string organization;  // O
    std::string commonName;    // CN

    friend bool operator==(const Signer&, const Signer&) = default;
};

// A file's Authenticode signature as the system judges it.
struct FileSignature {
    enum class State : std::uint8_t { notSigned, invalid, valid };
    State state = State::notSigned;
    // Always there for a valid signature; for an invalid one when the system could still read who signed
    // (an expired certificate, an untrusted root).
    std::optional<Signer> signer;
    // Why an invalid signature is invalid: the system's message with its code.
    std::string reason;
};

// Checks the file's embedded signature. Only what is in the system's caches is fetched, revocation lists
// included, so a computer without a network connection gets an answer as well.
[[nodiscard]] FileSignature fileSignature(const std::filesystem::path& file);

}  // namespace qorvel::platform
