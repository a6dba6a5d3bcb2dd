#pragma once

#include <windows.h>

#include <string>

namespace qorvel::wps::testing {

// The "ksowpscloudsvr" URL protocol registered in the prefix's classes for one test, removed afterwards.
class ProtocolRegistration {
public:
    // `command` is the open command with "%1" where the URL goes.
    explicit ProtocolRegistration(const std::wstring& command);
    ~ProtocolRegistration();
    ProtocolRegistration(const ProtocolRegistration&) = delete;
    ProtocolRegistration& operator=(const ProtocolRegistration&) = delete;

    [[nodiscard]] bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// The open command that runs the stand-in handler with `folder`, starting `relayProgram` unless empty.
[[nodiscard]] std::wstring standInCommand(const std::wstring& folder, const std::wstring& relayProgram);

}  // namespace qorvel::wps::testing
