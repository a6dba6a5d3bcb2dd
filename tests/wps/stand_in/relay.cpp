/*
 * Plays the WPS relay on a loopback server with prepared answers, and unpacks the envelopes it
 * receives. A request's target picks the answer, which may be delayed, withheld or sent.
 */
#include "wps/stand_in/relay.h"

#include "assistant/wps/relay_client.h"

namespace qorvel::wps::testing {

// The handler reads answers_ through this. The member is declared before server_, so it is ready
// before the server starts and outlives it.
StandInRelay::StandInRelay(std::map<std::string, RelayAnswer> answers, std::uint16_t port)
    : answers_(std::move(answers)),
      server_(
          [this](http::testing::ServerConnection& connection) {
              const auto found = answers_.find(connection.request().target());
              if (found == answers_.end()) {
                  connection.send(http::testing::answer("404 Not Found", {}, "404 page not found"));
                  return;
              }
              const RelayAnswer& answer = found->second;
              // If the server is stopped during the delay, the handler leaves without answering,
              // so a long delay does not hold up the shutdown.
              if (answer.delay.count() > 0 && connection.waitForStop(answer.delay)) {
                  return;
              }
              if (!answer.hangUp) {
                  connection.send(http::testing::answer(answer.status, answer.headers, answer.body));
              }
          },
          port) {}

std::map<std::string, RelayAnswer> workingRelayAnswers() {
    return {
        {"/version", {.body = "12.1.0.stand-in\n"}},
        {"/publishlist", {.body = "[]"}},
        {"/deployaddons/runParams", {.body = "ok"}},
        {"/redirect/runParams",
         {.body = "\n<customUI xmlns=\"http://schemas.microsoft.com/office/2006/01/customui\"/>"}},
    };
}

// Undoes the two layers in turn, JSON outside and Base64 inside. The decoded text is returned
// unparsed, so it need not be JSON.
std::optional<Envelope> openEnvelope(const std::string& body) {
    auto payload = json::decode<RequestPayload>(body);
    if (!payload) {
        return std::nullopt;
    }
    auto inner = decodeBase64Std(payload->Data);
    if (!inner) {
        return std::nullopt;
    }
    return Envelope{payload->ServerId, *inner};
}

}  // namespace qorvel::wps::testing
