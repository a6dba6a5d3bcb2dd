// The local service on a loopback port of its own choosing, for the browser test and the benchmark.
//
//   localhttp_serve --data-dir DIR [--port N] [--log-file]
//
// Prints "listening on PORT" once it serves, then serves until it is ended. With --log-file the events
// go to the log file in the current folder, as in the assistant; otherwise to standard error.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "assistant/localhttp/local_routes.h"
#include "assistant/localhttp/server.h"
#include "common/path_text.h"
#include "log/log.h"
#include "platform/executable.h"

namespace {

int usage() {
    std::fputs("usage: localhttp_serve --data-dir DIR [--port N] [--log-file]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qorvel::localhttp;
    LocalServices services;
    ServerAddress address;
    address.port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--data-dir" && i + 1 < argc) {
            services.dataDir = qorvel::pathFromUtf8(argv[++i]);
        } else if (arg == "--port" && i + 1 < argc) {
            address.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        } else if (arg == "--log-file") {
            qorvel::InitLogging();
        } else {
            return usage();
        }
    }
    if (services.dataDir.empty()) {
        return usage();
    }
    services.pathRelay.executablePath = qorvel::platform::executablePath;
    auto server = LocalHttpServer::start(address, makeLocalRoutes(std::move(services)));
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().text().c_str());
        return 1;
    }
    std::printf("listening on %u\n", static_cast<unsigned>((*server)->port()));
    std::fflush(stdout);
    (*server)->wait();
    return 0;
}
