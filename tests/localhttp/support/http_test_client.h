#pragma once

// A raw HTTP/1.1 client for the tests: sends the bytes it is given, parses what comes back, and
// never waits longer than a few seconds for anything.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace qorvel::localhttp::testing {

struct TestResponse {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;

    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// One request as bytes on the wire, with Host, Content-Length and the extra header lines given.
[[nodiscard]] std::string rawRequest(std::string_view method, std::string_view target, std::string_view body,
                                     std::string_view extraHeaderLines = "");

class TestConnection {
public:
    // `patience`: how long any one exchange may take; large backups take long under the sanitizers.
    explicit TestConnection(std::uint16_t port, std::chrono::seconds patience = std::chrono::seconds(10));
    ~TestConnection();
    TestConnection(const TestConnection&) = delete;
    TestConnection& operator=(const TestConnection&) = delete;

    [[nodiscard]] Status send(std::string_view bytes);
    // Reads one response; `toHead` when it answers a HEAD request.
    [[nodiscard]] Result<TestResponse> receive(bool toHead = false);
    // Reads up to and including the next blank line, as it arrived.
    [[nodiscard]] Result<std::string> receiveHead();
    [[nodiscard]] Result<TestResponse> exchange(std::string_view bytes) {
        if (auto sent = send(bytes); !sent) {
            return std::unexpected(sent.error());
        }
        return receive();
    }
    // True when the server ends the connection within a few seconds without sending anything more.
    [[nodiscard]] bool closedByServer();
    // Reads whatever comes until the server ends the connection, and counts it; fails when the
    // connection is still open after a few seconds.
    [[nodiscard]] Result<std::size_t> drainUntilClosed();
    // Bytes that arrived and wait in the socket, unread.
    [[nodiscard]] std::size_t unreadBytes();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One request on a connection of its own.
[[nodiscard]] Result<TestResponse> httpRequest(std::uint16_t port, std::string_view method,
                                               std::string_view target, std::string_view body = "");

}  // namespace qorvel::localhttp::testing
